/*
 * Turns the append type, the size figures and the line's time into one action. Only the dated
 * kinds move the period start, and only when they roll.
 */
#include "common/LogRollOver.h"

bool LogRollOver::SizeReached(const Input& input) {
    // Equality counts as reached: with a limit of 1000, a counter of 900 and a line of 100, the
    // total is 1000 and the file rolls or is trimmed.
    return input.sizeLimit != 0 && input.lineLength + input.sizeCounter >= input.sizeLimit;
}

LogRollOver::Action LogRollOver::Decide(const Input& input, const JexDateTime& lineTime,
                                        JexDateTime& periodStart) {
    switch (input.appendType) {
    case atNone:
        return SizeReached(input) ? Action::Trim : Action::Keep;
    case atDateTime:
        return SizeReached(input) ? Action::Roll : Action::Keep;
    case atFixedTime:
        if (SecondsBetween(lineTime, periodStart) < 86400) return Action::Keep;
        periodStart = EncodeDateTime(lineTime.GetYear(), lineTime.GetMonth(), lineTime.GetDay(),
                                     periodStart.GetHour(), periodStart.GetMinute(),
                                     periodStart.GetSecond(), periodStart.GetMilliseconds());
        return Action::Roll;
    case atFixedPeriodTime: {
        // A periodMinutes of 60 gives 3600 seconds. With a start of 10:15, a line at 11:20 rolls
        // and the new start is 11:15 on the line's day.
        const int64_t period = input.periodMinutes * 60;
        if (static_cast<int64_t>(SecondsBetween(lineTime, periodStart)) < period) return Action::Keep;
        periodStart = EncodeDateTime(lineTime.GetYear(), lineTime.GetMonth(), lineTime.GetDay(),
                                     lineTime.GetHour(), periodStart.GetMinute(),
                                     periodStart.GetSecond(), periodStart.GetMilliseconds());
        return Action::Roll;
    }
    case atByMonth:
    case atByDay: {
        if (SizeReached(input)) return Action::Roll;
        bool moved = lineTime.GetYear() != periodStart.GetYear() ||
                     lineTime.GetMonth() != periodStart.GetMonth();
        if (input.appendType == atByDay) moved = moved || lineTime.GetDay() != periodStart.GetDay();
        if (!moved) return Action::Keep;
        periodStart = lineTime;
        return Action::Roll;
    }
    }
    // Reached only for a value outside the enum.
    return Action::Keep;
}

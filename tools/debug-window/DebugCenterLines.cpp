/*
 * Holds the debug window's lines in a deque bounded by maxLines_ and serves them to Qt views as a
 * five-column table. Append removes the oldest rows first and then inserts the new ones at the
 * end, announcing each change so attached proxies and views stay in step. The display and tooltip
 * roles read the same fields, and the ShortText delegate shortens only what the text column draws.
 */
#include "tools/debug-window/DebugCenterLines.h"

#include <algorithm>

// A bound of 0 is raised to 1, so Append always keeps at least the newest line of a batch.
DebugCenterLines::DebugCenterLines(size_t maxLines, QObject* parent)
    : QAbstractTableModel(parent), maxLines_(std::max<size_t>(maxLines, 1)) {}

DebugCenterLines::Line DebugCenterLines::FromRecord(const DebugCenterLine& record, const QString& time) {
    return Line{time, QString::fromStdString(record.source), QString::fromStdString(record.logName), record.level,
                QString::fromStdString(record.text)};
}

size_t DebugCenterLines::Append(const std::vector<Line>& lines) {
    if (lines.empty()) return 0;
    // Of a batch larger than the bound only its newest lines are kept.
    const size_t kept = std::min(lines.size(), maxLines_);
    // Example: bound 10, 8 held and a batch of 5 gives kept 5 and dropped 3; a batch of 15 with 8
    // held gives kept 10 and dropped 8, emptying the old lines.
    const size_t dropped = lines_.size() + kept > maxLines_ ? lines_.size() + kept - maxLines_ : 0;
    if (dropped > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropped));
        endRemoveRows();
    }
    const int first = static_cast<int>(lines_.size());
    // Here kept is at least 1, because the batch is non-empty and maxLines_ is at least 1, so the
    // inserted range is never empty.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(kept) - 1);
    lines_.insert(lines_.end(), lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end());
    endInsertRows();
    // Callers shift any remembered row number down by this count.
    return dropped;
}

void DebugCenterLines::Clear() {
    beginResetModel();
    lines_.clear();
    endResetModel();
}

int DebugCenterLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int DebugCenterLines::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant DebugCenterLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Line& line = At(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == kLevel) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    case kTime: return line.time;
    case kSource: return line.source;
    case kLog: return line.log;
    case kLevel: return line.level;
    case kText: return line.text;
    default: return {};
    }
}

QString DebugCenterLines::ShortText::displayText(const QVariant& value, const QLocale& locale) const {
    const QString text = QStyledItemDelegate::displayText(value, locale);
    // Only the drawn text is cut; data() still returns the whole text for tips and copies.
    return text.size() > kShownTextLength ? text.left(kShownTextLength) + QStringLiteral("...") : text;
}

QVariant DebugCenterLines::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kCaptions[kColumnCount] = {"Time", "Source", "Log", "Level", "Text"};
    return section >= 0 && section < kColumnCount ? QString(kCaptions[section]) : QVariant();
}

#pragma once
// The lines a debug window shows: one row per received log record (time received, source, log
// name, level, text), oldest first, at most a fixed number: when more arrive, the oldest go.
#include "common/DebugCenterRecord.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QString>

#include <deque>
#include <vector>

class DebugCenterLines : public QAbstractTableModel {
public:
    enum Column { kTime, kSource, kLog, kLevel, kText, kColumnCount };
    // The text column's cells show a text up to this length and "..." after it (the tip and a
    // copy take it whole): a row is laid out whole at every repaint, and a trace line of
    // thousands of characters would hold the window, and the programs whose lines then wait,
    // for most of a second.
    static constexpr int kShownTextLength = 1000;
    class ShortText : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        QString displayText(const QVariant& value, const QLocale& locale) const override;
    };

    struct Line {
        QString time; // when the record arrived, "2024/01/05 09:07:03.045"
        QString source;
        QString log;
        int level = 0;
        QString text;
    };

    explicit DebugCenterLines(size_t maxLines, QObject* parent = nullptr);

    // The line of a record that arrived at the time given as text.
    static Line FromRecord(const DebugCenterLine& record, const QString& time);

    // Appends the lines, dropping the oldest beyond the bound; the number dropped.
    size_t Append(const std::vector<Line>& lines);
    void Clear();
    const Line& At(int row) const { return lines_[static_cast<size_t>(row)]; }
    size_t MaxLines() const { return maxLines_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    size_t maxLines_;
    std::deque<Line> lines_;
};

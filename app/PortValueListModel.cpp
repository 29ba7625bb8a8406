/*
 * Turns device port ranges into a flat table of rows and keeps the shown values current. Fill
 * builds the rows, each pointing into a shared list of device names. Refresh then reads every
 * row's port through the caller's function, marks or clears each row's changed flag, and tells
 * views about the rows that moved. data and Text format a row's stored numbers only when a view
 * asks for them. Refresh, Port and Changed act only on the rows left by the last Fill.
 */
#include "app/PortValueListModel.h"

#include "app/EightBitText.h"
#include "app/PortValueText.h"

#include <utility>

PortValueListModel::PortValueListModel(QIcon changedPicture, QObject* parent)
    : QAbstractTableModel(parent), changedPicture_(std::move(changedPicture)) {}

void PortValueListModel::Fill(const std::vector<Range>& ranges) {
    beginResetModel();
    deviceNames_.clear();
    rows_.clear();
    for (const Range& range : ranges) {
        const QString name = EightBitText::ToQString(range.deviceName);
        // Only neighbouring ranges with equal names share an entry: ranges named A, A, B give two
        // names, while A, B, A give three.
        if (deviceNames_.empty() || deviceNames_.back() != name) deviceNames_.push_back(name);
        const auto device = static_cast<uint32_t>(deviceNames_.size() - 1);
        // A range whose count is 0 or less adds no row.
        for (int i = 0; i < range.count; ++i) rows_.push_back(Row{device, range.firstPort + i});
    }
    endResetModel();
}

void PortValueListModel::Refresh(const std::function<uint16_t(int port)>& readPort) {
    int runStart = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        // readPort yields 0 to 65535, never the -1 of an unread row, so the first Refresh after
        // Fill marks every row changed.
        const int value = readPort(row.port);
        bool reported = false;
        if (value != row.value) {
            row.value = value;
            row.changed = true;
            reported = true;
        } else if (row.changed) {
            row.changed = false;
            reported = true;
        }
        const int index = static_cast<int>(i);
        // Reported rows form runs: if the first four rows are reported, reported, not reported,
        // reported, ReportRows(0, 1) is sent at row 2 and the run starting at row 3 stays open.
        if (reported && runStart < 0) runStart = index;
        if (!reported && runStart >= 0) {
            ReportRows(runStart, index - 1);
            runStart = -1;
        }
    }
    // Closes a run that reaches the last row, which no unreported row ended inside the loop.
    if (runStart >= 0) ReportRows(runStart, static_cast<int>(rows_.size()) - 1);
}

void PortValueListModel::ReportRows(int first, int last) {
    // The display role covers the new value texts, and the decoration role covers the picture that
    // was added or dropped.
    Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1), {Qt::DisplayRole, Qt::DecorationRole});
}

int PortValueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PortValueListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString PortValueListModel::Text(const Row& row, int column) const {
    // The unread marker -1 would cast to 0xFFFF, so read picks the placeholder texts instead.
    const bool read = row.value >= 0;
    const auto value = static_cast<uint16_t>(row.value);
    switch (column) {
    case DeviceName: return deviceNames_[row.device];
    case PortDec: return QString::number(row.port);
    case PortHex: return QString::fromStdString(PortValueText::PortHex(row.port));
    case ValueDec: return read ? QString::number(row.value) : QStringLiteral("-1");
    case ValueHex: return read ? QString::fromStdString(PortValueText::Hex(value)) : QStringLiteral("FFFF");
    case ValueAscii: {
        if (!read) return QStringLiteral("--");
        const std::string bytes = PortValueText::Ascii(value);
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    case ValueBin:
        return read ? QString::fromStdString(PortValueText::Binary(value)) : QStringLiteral("1111 1111 1111 1111");
    default: return {};
    }
}

QVariant PortValueListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return Text(row, index.column());
    // The picture goes only in the first column; other columns and roles get an empty QVariant.
    if (role == Qt::DecorationRole && index.column() == DeviceName && row.changed) return changedPicture_;
    return {};
}

QVariant PortValueListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kTitles[ColumnCount] = {"Device Name", "Port (Dec)",  "Port (Hex)", "Value (Dec)",
                                                     "Value (Hex)", "Value (Ascii)", "Value (Bin)"};
    // kTitles follows the order of Column, so a new column needs a title here as well.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return QString::fromLatin1(kTitles[section]);
}

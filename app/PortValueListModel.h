#pragma once
// The rows of the Device View: one per port, with the port's value in four notations. Until the
// first refresh a row shows the placeholders "-1", "FFFF", "--" and "1111 1111 1111 1111"; a row
// whose value changed at the last refresh shows the "changed" picture in its first column.
//
// A row keeps numbers only; its texts are made when the view asks, so a view of 100,000 ports
// stays small and a refresh touches only what changed.
#include <QAbstractTableModel>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PortValueListModel final : public QAbstractTableModel {
public:
    enum Column { DeviceName, PortDec, PortHex, ValueDec, ValueHex, ValueAscii, ValueBin, ColumnCount };

    explicit PortValueListModel(QIcon changedPicture, QObject* parent = nullptr);

    // Ports firstPort to firstPort + count - 1 of one device.
    struct Range {
        std::string deviceName;
        int firstPort;
        int count;
    };

    // Replaces every row by the ports of the ranges, in order (one reset for the whole fill).
    void Fill(const std::vector<Range>& ranges);

    // Reads each row's port; a row whose decimal value differs from the one shown takes the new
    // value and the picture, every other row loses its picture. Only the rows that changed in
    // either way are reported to views, in runs of neighbouring rows.
    void Refresh(const std::function<uint16_t(int port)>& readPort);

    int Port(int row) const { return rows_[static_cast<size_t>(row)].port; }
    bool Changed(int row) const { return rows_[static_cast<size_t>(row)].changed; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        uint32_t device; // index into deviceNames_
        int port;
        int value = -1;  // -1: not read yet (placeholders)
        bool changed = false;
    };

    QString Text(const Row& row, int column) const;
    void ReportRows(int first, int last);

    QIcon changedPicture_;
    std::vector<QString> deviceNames_;
    std::vector<Row> rows_;
};

#pragma once
// Hides the lines whose level is below a lowest level (0 shows every line).
#include <QSortFilterProxyModel>

class DebugCenterLevelFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetLowestLevel(int level);
    int LowestLevel() const { return lowestLevel_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int lowestLevel_ = 0;
};

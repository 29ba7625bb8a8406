/*
 * Hides rows by the source model's level column: a row passes when its displayed level, read as an
 * integer, is at least the lowest level.
 */
#include "tools/debug-window/DebugCenterLevelFilter.h"

#include "tools/debug-window/DebugCenterLines.h"

void DebugCenterLevelFilter::SetLowestLevel(int level) {
    if (level == lowestLevel_) return;
    lowestLevel_ = level;
    invalidateFilter();
}

bool DebugCenterLevelFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex level = sourceModel()->index(sourceRow, DebugCenterLines::kLevel, sourceParent);
    return sourceModel()->data(level, Qt::DisplayRole).toInt() >= lowestLevel_;
}

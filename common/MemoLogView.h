#pragma once
// The multi-line text control a memo logger shows its entries in, reduced to what the logger
// does with it: count its lines, add one line, clear it. The logger calls it on the GUI thread
// only. The application's widget implements it; tests use a recorder.
#include <string>

class MemoLogView {
public:
    virtual ~MemoLogView() = default;
    MemoLogView() = default;
    MemoLogView(const MemoLogView&) = delete;
    MemoLogView& operator=(const MemoLogView&) = delete;

    virtual int LineCount() const = 0;
    virtual void AddLine(const std::string& line) = 0;
    virtual void Clear() = 0;
};

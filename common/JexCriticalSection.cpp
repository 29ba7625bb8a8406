/*
 * Wraps a recursive mutex; Enter, Leave and try_lock use it only while the flag set by the
 * constructor and cleared by the destructor holds.
 */
#include "common/JexCriticalSection.h"

JexCriticalSection::JexCriticalSection() { initialised_ = true; }

JexCriticalSection::~JexCriticalSection() { initialised_ = false; }

void JexCriticalSection::Enter() {
    if (initialised_) mutex_.lock();
}

void JexCriticalSection::Leave() {
    if (initialised_) mutex_.unlock();
}

bool JexCriticalSection::try_lock() { return initialised_ && mutex_.try_lock(); }

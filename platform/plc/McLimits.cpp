#include "platform/plc/McLimits.h"

namespace plc {

const McLimits& McLimits::Of(McModel model) {
    // Random word writes: 12 bytes of budget per word entry, 1920 (Q) or 960 (QnA) in all.
    static const McLimits kQ{false, 960, 960, 960, 960, 7168, 7168, 160, 188};
    static const McLimits kQnA{false, 480, 480, 480, 480, 3584, 3584, 80, 94};
    // FX: 64 word points; bit devices 32 words read, 10 written; 256 bits read, 160 written;
    // random 10 words, 80 bits.
    static const McLimits k1E{true, 64, 64, 32, 10, 256, 160, 10, 80};
    switch (model) {
    case McModel::kQJ71E71: return kQ;
    case McModel::kAJ71QE71: return kQnA;
    case McModel::kAJ71E71: return k1E;
    }
    return kQ;
}

} // namespace plc

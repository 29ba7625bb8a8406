#include "server/OstrelServerLinks.h"

namespace ostrel {

// The TCP link classes plug in here; until they do, a server makes no links.
OstrelServerLinks OstrelServerLinks::Default() { return {}; }

} // namespace ostrel

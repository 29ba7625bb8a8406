#pragma once
// The "PortSetRequest" message that carries port values between servers: a "Message" list of
// "Name" and "PortSetList", one "Port" list of "ID" and "Value" (both U4) per port, in
// ascending port order.
#include "common/JexXmlItem.h"

#include <cstdint>
#include <map>

// Port number to value (a 16-bit port value, zero-extended).
using OstrelPortValues = std::map<uint32_t, uint32_t>;
// The same as the port table counts them (ostrel::PortValueMap).
using OstrelTablePortValues = std::map<int, int>;

class OstrelPortSetRequest {
public:
    // Parses the process-wide "PortSetRequest" template once.
    OstrelPortSetRequest();

    // One message with an entry per pair, in ascending port order; none for an empty map.
    JexXmlItem Build(const OstrelPortValues& values) const;
    // The same from table values: each value is sent as its low 16 bits; ports outside the
    // table are left out.
    JexXmlItem BuildTableValues(const OstrelTablePortValues& values) const;
    // The entries of a message's "PortSetList": child 0 of each entry is the port, child 1 the
    // value; a later entry for a port replaces an earlier one. Empty without a "PortSetList".
    static OstrelPortValues Read(JexXmlItem& message);
    // The same for the port table: entries for ports outside it are left out.
    static OstrelTablePortValues ReadTableValues(JexXmlItem& message);
    // True for a message that holds "Name" with the text "PortSetRequest" and a "PortSetList".
    static bool IsPortSetRequest(JexXmlItem& message);

private:
    JexXmlItem template_;
    JexXmlItem portTemplate_;
};

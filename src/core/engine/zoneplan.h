#pragma once

#include <QByteArray>
#include <vector>

// A zone as a run asks it: its name and its active hosts (WHOIS servers and RDAP base URLs) in file order.
struct ZonePlan {
    QByteArray zone;
    std::vector<QByteArray> hosts;
    bool generic = false; // a generic top-level zone (com, shop ...), whose registry keeps some names to itself
    // The zone's own file (zone data) has settled every name it lists: the rest go to the registry without the
    // DNS step, which could only say what the file says.
    bool zoneFileKnown = false;
};

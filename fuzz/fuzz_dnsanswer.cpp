// Reading a name server's answer to `NS <name>.`: whatever the bytes, nothing is read outside them, and a
// delegation always names its servers.
#include "core/engine/internal/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535)
        return 0;
    const DnsAnswer a = readNsAnswer(data, static_cast<int>(size), "x.example");
    if (a.kind == DnsAnswer::Kind::Delegated && a.nameServers.empty())
        __builtin_trap();
    if (a.addresses.size() != a.glueOwners.size())
        __builtin_trap();
    return 0;
}

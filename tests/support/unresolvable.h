#pragma once

#define UNRESOLVABLE_LABEL "no-such-host-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"

// A host name that does not resolve, refused by the resolver itself (longer than the 255 octets DNS
// allows), so no query leaves this machine for a name server. Addresses may hold it: URL parsers take it.
inline constexpr const char* UnresolvableHost = UNRESOLVABLE_LABEL
    "." UNRESOLVABLE_LABEL "." UNRESOLVABLE_LABEL "." UNRESOLVABLE_LABEL "." UNRESOLVABLE_LABEL ".invalid";
static_assert(sizeof(UNRESOLVABLE_LABEL) - 1 <= 63);

#undef UNRESOLVABLE_LABEL

#pragma once

#include <QByteArray>

// A zone file host whose text is an RDAP base URL ("https://rdap.verisign.com/com/v1/"); every other host
// is a WHOIS server.
bool isRdapHost(const QByteArray& host);

// The server an RDAP base URL lives on, "host" or "host:port" in lower case: limits hold per server, and
// one server may serve several bases (rdap.verisign.com/com/v1/ and /net/v1/).
QByteArray rdapServerHost(const QByteArray& base);

#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// A zone file in the form ICANN's service gives: SOA first and last, delegations with glue and DNSSEC
// records among them.
inline QByteArray zoneText(const QByteArray& zone, const std::vector<QByteArray>& labels, uint32_t serial = 7,
                           uint32_t closingSerial = 0) {
    const QByteArray soa = zone + ".\t900\tin\tsoa\ta.nic." + zone + ".\thostmaster.nic." + zone + ".\t";
    QByteArray t = soa + QByteArray::number(serial) + "\t1800\t900\t604800\t86400\n";
    t += zone + ".\t172800\tin\tns\ta.nic." + zone + ".\n";
    for (const QByteArray& l : labels) {
        t += l + '.' + zone + ".\t172800\tin\tns\tns1.example.net.\n";
        t += l + '.' + zone + ".\t172800\tin\tns\tns2.example.net.\n";
        t += "ns1." + l + '.' + zone + ".\t172800\tin\ta\t192.0.2.1\n"; // glue: no registration of its own
        t += l + '.' + zone + ".\t86400\tin\tds\t1 8 2 ABCDEF\n";
    }
    return t + soa + QByteArray::number(closingSerial ? closingSerial : serial) + "\t1800\t900\t604800\t86400\n";
}

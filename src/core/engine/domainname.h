#pragma once

#include <QByteArray>
#include <optional>

// The form a full domain name is asked in: lower-case ASCII, every label an LDH label of 1 to 63
// characters (letters, digits, hyphens, no hyphen first or last), at most 253 characters in all. A name
// with letters outside ASCII becomes its A-labels (IDNA 2008 with the UTS 46 mapping, non-transitional);
// an "xn--" label must decode. Nothing when the name cannot be a name in the DNS: a registry may answer
// "not found" to a malformed name, which must never read as "free".
std::optional<QByteArray> asciiDomain(const QByteArray& utf8Name);

// The Unicode form of an ASCII domain name for showing (A-labels decoded); the name itself when a label
// does not decode.
QByteArray unicodeDomain(const QByteArray& asciiName);

// A dictionary word on its way to the servers. An ASCII word is asked in lower case when it is a host name
// label (RFC 1123: letters, digits and hyphens, no hyphen first or last, "--" in the third and fourth
// place only as "xn--" that decodes, 1 to 63 characters, no dot). A word with letters outside ASCII is
// asked as its A-label. Either is refused, with the reason, when it cannot be a label: a server that
// answers "no match" to a malformed name would make it read as free. A word in other scripts is also
// refused when it mixes scripts in a way no registry accepts (Latin with Cyrillic, say; Japanese may mix
// Han with kana, Korean Hangul with Han, Chinese Han with Bopomofo).
struct AskedWord {
    QByteArray asked;   // what is asked: the word in lower case, or its A-label; empty when refused
    QByteArray problem; // why it was refused, for the user; empty when it is asked
};
AskedWord askedWord(const QByteArray& utf8Word);

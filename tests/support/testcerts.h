#pragma once

#include <QByteArray>
#include <string>

// A certificate authority made for one test, and a server certificate it signed, all in PEM. Nothing
// outside the test trusts them: a client trusts them only when the test hands it `caPem`.
struct TestPki {
    QByteArray caPem;
    QByteArray certPem; // the server's certificate
    QByteArray keyPem;  // its private key
};

// `subjectAltNames` as OpenSSL writes them: "DNS:localhost,IP:127.0.0.1".
TestPki makeTestPki(const std::string& subjectAltNames = "DNS:localhost,IP:127.0.0.1,IP:::1");

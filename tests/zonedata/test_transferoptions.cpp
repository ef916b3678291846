// zone fetch --axfr's key and bounds as the batch command takes them: the TSIG key from a file or the
// environment (on the command line it is in every user's list of processes, and said so), the bounds as
// options.
#include "support/nsd.h"
#include "support/tempdir.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The -1 stands for a command that did not exit by itself; no case expects it, so a crash cannot
// pass as a refusal.
struct Batch {
    int exitCode = -1;
    QByteArray err;
};

// The variable is taken out of the inherited environment first: a key set in the shell that runs
// the tests would otherwise sign the "no key" case. An empty envKey leaves it unset.
Batch batch(const QStringList& args, const QByteArray& envKey = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALISCOPE_TSIG"));
    if (!envKey.isEmpty())
        env.insert(QStringLiteral("TALISCOPE_TSIG"), QString::fromUtf8(envKey));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TALISCOPE_BATCH), args);
    EXPECT_TRUE(p.waitForStarted());
    // Ends the command's standard input, so that one reading from it would see the end instead of
    // waiting.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

TEST(TransferOptions, TheTsigKeyComesFromAFileOrTheEnvironmentAndTheBoundsFromOptions) {
    const QByteArray secret = QByteArray("a key of exactly thirty-two bytes").toBase64();
    const QByteArray key = "xfr:hmac-sha256:" + secret;
    // The server asks for this key and serves two names, alpha and beta, which is why the good
    // cases say "2 names" and a bound of 1 is exceeded.
    const NsdServer registry({{"xfrzone", "alpha IN NS ns1.example.net.\nbeta IN NS ns1.example.net.\n"}}, false, key);
    TempDir dir;
    const QString keyFile = dir.write("xfr.key", key + "\n");
    // As tsig-keygen writes a key for BIND.
    const QString bindKeyFile =
        dir.write("bind.key", "key \"xfr\" {\n\talgorithm hmac-sha256;\n\tsecret \"" + secret + "\";\n};\n");
    // What the cases have in common, one zone data folder included: after the first import the
    // good cases bring the same zone again, and still have to exit with 0 and give the count.
    const QStringList fetch = {"zone",        "fetch",
                               "--axfr",      "xfrzone",
                               "--server",    QString::fromUtf8(registry.address()),
                               "--zone-data", dir.file("zonedata")};
    // The field warned is compared both ways: the warning has to appear for a key taken from the
    // command line, and must be missing where the key came from a file or the environment. With
    // both sources given, the command is refused and the warning is not expected either.
    const struct {
        const char* what;
        QStringList args;
        QByteArray envKey;
        int exitCode;
        const char* says;
        bool warned;
    } cases[] = {
        {"--tsig-file", fetch + QStringList{"--tsig-file", keyFile}, {}, 0, "xfrzone: 2 names", false},
        {"TALISCOPE_TSIG", fetch, key, 0, "xfrzone: 2 names", false},
        {"a key file of BIND's", fetch + QStringList{"--tsig-file", bindKeyFile}, {}, 0, "xfrzone: 2 names", false},
        {"in dig -y's order", fetch, "hmac-sha256:xfr:" + secret, 0, "xfrzone: 2 names", false},
        {"--tsig, as before", fetch + QStringList{"--tsig", QString::fromUtf8(key)}, {}, 0, "xfrzone: 2 names", true},
        {"no key", fetch, {}, 1, "zone transfer of xfrzone", false},
        {"a key file that is not there",
         fetch + QStringList{"--tsig-file", dir.file("none")},
         {},
         1,
         "cannot read the TSIG key file",
         false},
        {"both",
         fetch + QStringList{"--tsig-file", keyFile, "--tsig", QString::fromUtf8(key)},
         {},
         1,
         "give one",
         false},
        {"a names bound",
         fetch + QStringList{"--tsig-file", keyFile, "--max-transfer-names", "1"},
         {},
         1,
         "more than 1 names",
         false},
        {"a bound that is no number",
         fetch + QStringList{"--max-transfer-time", "soon"},
         {},
         1,
         "--max-transfer-time must be",
         false},
    };
    for (const auto& c : cases) {
        const Batch r = batch(c.args, c.envKey);
        // The command's error output goes with each failed check, since the exit code alone does
        // not tell which refusal it was.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.contains("seen by every user"), c.warned) << c.what << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(secret)) << c.what; // the secret is never shown
    }
}

} // namespace

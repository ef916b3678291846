#pragma once

#include "gui/widgets/backgroundjob.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class HostCheck;

// The detail window's question to a host, asked on a thread of its own so that the window stays as it is
// (responsive, its timers and outcomes served by the one event loop) while the host takes up to 10 s. The
// answer arrives as a signal on the GUI thread. One question at a time; destroying it abandons the one
// under way.
class DetailLookup : public QObject {
    Q_OBJECT
public:
    explicit DetailLookup(QObject* parent = nullptr);
    ~DetailLookup() override;

    bool busy() const { return job_.busy(); }
    // Asks `host` about `domain`; does nothing while a question is under way.
    void start(const QByteArray& host, const QByteArray& domain);

signals:
    // `answered` is false when the host gave no answer at all.
    void finished(const QByteArray& text, bool answered);

private:
    std::unique_ptr<HostCheck> check_; // keeps an RDAP connection for the next question
    BackgroundJob job_;
};

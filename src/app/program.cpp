#include "app/forms.h"
#include "app/main.h"
#include "engine/shutdown.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    createForms();
    MainForm->show();
    const int code = app.exec();

    // Closing the window during a run: network waits give up, synchronised calls stop blocking, and the
    // workers get a moment to end. Whatever still runs after that must not meet the program's teardown,
    // so the process ends here.
    beginShutdown();
    waitForWorkers(std::chrono::milliseconds(3000));
    std::fflush(nullptr);
    _exit(code);
}

#include "app/forms.h"
#include "app/mainform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const AppPaths paths = AppPaths::besideExecutable(QCoreApplication::applicationDirPath());
    const std::unique_ptr<TMainForm> mainForm = createForms(paths);
    mainForm->show();
    // Closing the main window ends a run under way and joins its workers before exec() returns.
    return app.exec();
}

#include "app/Startup.h"

#include "app/Game.h"
#include "app/Unit1.h"
#include "platform/Ansi.h"
#include "platform/Exceptions.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/TaskbarButton.h"

#include <utility>

namespace qm {

namespace {

// Well-known sites that answer echo requests, tried in this order to tell whether the
// internet can be reached at all.
const QStringList PublicHosts = {QStringLiteral("www.google.com"), QStringLiteral("one.one.one.one")};

} // namespace

int runHelpCentre(int argc, char **argv, const std::function<Platform(const GameSigns &)> &makePlatform)
{
    static char fallbackName[] = "quenmar-helpcentre";
    char *programName[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int programNameCount = 1;
    TApplication application(programNameCount, programName);
#ifndef _WIN32
    // The game under Wine converts with the code page Wine chose from the locale when it
    // started; so does the help centre, once, as it starts.
    chooseAnsiCodePage();
#endif
    // The title is the caption of the error boxes; the window's own caption differs from
    // it in the case of one letter.
    TApplication::setTitle(QStringLiteral("Quenmar HelpCentre"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quenmar-helpcentre"));

    try {
        Platform platform = makePlatform(Game::signs());
        platform.publicHosts = PublicHosts;
        TForm1 form(std::move(platform));
        // The taskbar's button carries the application's title, not the window's caption.
        const TaskbarButton taskbarButton(&form, TApplication::title());
        form.show();
        application.exec();
    } catch (const std::exception &e) {
        showException(e);
    }
    return 0;
}

} // namespace qm

#pragma once

#include "platform/Platform.h"

#include <functional>

namespace qm {

// The program from start to end: the application object with its title, the window on the
// system's services, and the message loop until the window is closed. The program takes no
// command line: the application object is handed the program's name alone, so that not
// even Qt's own options (-style, -reverse, -qwindowtitle, -platform ...) act. The services
// are made once the application object exists, told what the game is (app/Game.h). An
// exception that escapes is shown by the application's exception display. Returns the
// program's exit code, 0.
int runHelpCentre(int argc, char **argv, const std::function<Platform(const GameSigns &)> &makePlatform);

} // namespace qm

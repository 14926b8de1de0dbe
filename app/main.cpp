/*
 * Hands the program's start to the help centre, with the system's services maker, and returns its
 * exit code.
 */
#include "app/Startup.h"

int main(int argc, char *argv[])
{
    return qm::runHelpCentre(argc, argv, qm::makePlatform);
}

#pragma once

// The program's start-up, run and shutdown: single instance, identity,
// configuration directories, splash, stylesheets and fonts, message log,
// global parameters, catalogue, main window, event loop. Returns the exit
// code: the event loop's after a normal run, 1 after a refusal, 0 when
// another instance runs.
int runApplication(int argc, char** argv);

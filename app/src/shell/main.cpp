/*
 * Starts the program through app_main, which ends the process itself.
 */
#include "shell/app_setup.h"

int main(int argc, char** argv) { dorvex::shell::app_main(argc, argv); }

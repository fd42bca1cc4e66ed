#include "shell/app_spec.h"

int main(int argc, char** argv) { dorvex::shell::app_main(argc, argv); }

#pragma once

#include <QString>

// The file of the program this process runs, canonical: also where it was started through the
// dynamic loader (ld-linux's own command line), where /proc/self/exe names the loader.
QString running_program_file();

// Linked into every test program: the settings the program's main() makes before Qt does anything
// (bootstrap/qt_runtime.h) are made here as well, before main(), so that the tests run on the Qt the
// program runs on. Under Wine they cannot come through the environment: Wine hands no variable whose
// name begins with QT_ to a Windows program.
#include "bootstrap/qt_runtime.h"

namespace
{
struct ProgramStart
{
    ProgramStart() { vorn::prepare_qt_runtime(); }
};

const ProgramStart program_start;
} // namespace

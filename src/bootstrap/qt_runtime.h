#pragma once

namespace vorn
{
// Settings of Qt's own that must be made before Qt does anything, first thing in main().
//
// Windows (MinGW-w64): QRegularExpression keeps its matching stack in a thread_local object, and this
// runtime frees a thread's thread_local storage before it runs their destructors. A worker thread
// that matched a pattern then crashes as it ends (reading 0xFFFFFFFFFFFFFFFF in pcre2_jit_stack_free),
// and at the program's end that left VORN hanging. Matching without PCRE2's JIT never makes that
// stack, and the patterns VORN matches are short. An environment that sets QT_ENABLE_REGEXP_JIT itself
// keeps its choice.
void prepare_qt_runtime();
} // namespace vorn

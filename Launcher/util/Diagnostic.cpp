/*
 * Keeps the installed writer in an atomic pointer, so any thread may write without a lock; a null
 * writer or null text is dropped.
 */
#include "util/Diagnostic.h"

#include <atomic>

namespace _Util {

namespace {
std::atomic<DiagnosticWriter> gWriter{nullptr};
}  // namespace

void setDiagnosticWriter(DiagnosticWriter writer) {
    gWriter.store(writer);
}

void writeDiagnostic(const char* text) {
    DiagnosticWriter writer = gWriter.load();
    if (writer != nullptr && text != nullptr) {
        writer(text);
    }
}

}  // namespace _Util

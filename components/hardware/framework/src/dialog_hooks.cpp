// The dialog hooks of the diagnostic controllers: one set per process (this file is part of the
// shared type library, not of the framework that each binary links statically).
#include "zqhw/dialog_hooks.h"

#include <mutex>
#include <utility>

namespace zqhw {

namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

template <class Hook> Hook& Slot() {
    static Hook hook;
    return hook;
}

template <class Hook> Hook Exchange(Hook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook old = std::move(Slot<Hook>());
    Slot<Hook>() = std::move(hook);
    return old;
}

template <class Hook> Hook Current() {
    std::lock_guard<std::mutex> lock(HookMutex());
    return Slot<Hook>();
}

} // namespace

OperatorDialogFactory SetOperatorDialogFactory(OperatorDialogFactory factory) {
    return Exchange(std::move(factory));
}

std::unique_ptr<OperatorInputDialog> MakeOperatorDialog() {
    // The maker runs outside the lock: it may create a window on another thread.
    const OperatorDialogFactory f = Current<OperatorDialogFactory>();
    return f ? f() : nullptr;
}

FileChooser SetFileChooser(FileChooser chooser) {
    return Exchange(std::move(chooser));
}

FileChooser GetFileChooser() {
    return Current<FileChooser>();
}

HeadBoardChooser SetHeadBoardChooser(HeadBoardChooser chooser) {
    return Exchange(std::move(chooser));
}

HeadBoardChooser GetHeadBoardChooser() {
    return Current<HeadBoardChooser>();
}

PSFixtureBoardChooser SetPSFixtureBoardChooser(PSFixtureBoardChooser chooser) {
    return Exchange(std::move(chooser));
}

PSFixtureBoardChooser GetPSFixtureBoardChooser() {
    return Current<PSFixtureBoardChooser>();
}

} // namespace zqhw

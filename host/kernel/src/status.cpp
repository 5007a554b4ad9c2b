// Status values, error reports, status texts, history rows and the trace log.

#include <cstdio>
#include <ctime>

#include "kernel_state.h"
#include "qor/controller_call.h"
#include "qor/os/clock.h"
#include "qor/os/error.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"

namespace qor {

// Gives access to the kernel's state by numbered status types and carries its messages to the
// user, the history tables and the log. Errors and history entries both pass through the trace,
// which writes one line per event when debugging is on or a run log is set. While the kernel is
// locked, reports and status texts stay away from the user interface: the last message text is
// held in the shared state instead. Flags in that state make sure that a failing trace, log or
// audit table is reported once and does not stop the program.
HResult HostKernel::GetStatus(std::int32_t type, std::int32_t* value, Word* pointer, const char** text) {
    KernelState& s = *s_;
    // Cleared first, so a type that has no number to give, or is unknown, leaves 0; the call
    // succeeds either way.
    if (value) *value = 0;
    auto set = [&](std::uint32_t v) {
        if (value) *value = static_cast<std::int32_t>(v);
    };
    switch (type) {
    // Starts from the state word and adds bits: 1 for a process, 2 for pending moves, 4 for a
    // pause. With a state of 0, one process, no moves and a pause the value is 5.
    case STATUS_BUSY: {
        std::uint32_t busy = s.state;
        for (const ObjectRow& r : s.objects)
            if (r.flags & OBJ_PROCESS) busy |= 1;
        if (!s.moves.empty()) busy |= 2;
        if (s.pause) busy |= 4;
        set(busy);
        break;
    }
    case STATUS_MOUSE_BUTTON:
        set(s.ui->IsMouseButtonPending() ? 1 : 0);
        break;
    case STATUS_POINTER_POS:
        set(s.pointerPos);
        break;
    case STATUS_MODE:
        set(s.mode);
        if (text) *text = s.rootFolder.c_str();
        break;
    case STATUS_STATE:
        set(s.state);
        break;
    case STATUS_BUILTIN_CREATOR:
        if (pointer) *pointer = reinterpret_cast<Word>(s.builtin);
        break;
    case STATUS_CRITICAL_SECTION:
        if (pointer) *pointer = reinterpret_cast<Word>(&s.lock);
        break;
    case STATUS_ACQ_END_TICK:
        set(s.acqEndTick);
        break;
    case STATUS_COMMAND_BASE: {
        std::int32_t base = 0;
        // Here text is an input, the name to look up; pointer is written only if the interface
        // knows a base for it.
        if (text && *text && pointer && s.ui->CommandBase(*text, &base)) *pointer = base;
        break;
    }
    case STATUS_USER_LEVEL:
        set(static_cast<std::uint32_t>(s.level));
        if (text) *text = s.appName.c_str();
        break;
    case STATUS_CHANGE_COUNT:
        set(static_cast<std::uint32_t>(s.changeCount));
        if (pointer) *pointer = s.moveCounter;
        break;
    case STATUS_TRANSLATE_MENU:
        // The pointer argument is itself the menu handle, not a place for a result.
        s.ui->TranslateMenu(reinterpret_cast<MenuHandle>(pointer), text ? *text : nullptr);
        break;
    case STATUS_TRANSLATE_STRING:
        // The pointer argument is used as the address of a text pointer, which is replaced by the
        // translation.
        if (pointer) {
            auto* textPointer = reinterpret_cast<const char**>(pointer);
            if (*textPointer) *textPointer = s.ui->TranslateString(*textPointer, text ? *text : nullptr);
        }
        break;
    case STATUS_TRANSLATE_LIST:
        s.ui->TranslateStringList(reinterpret_cast<Word>(pointer), text ? *text : nullptr);
        break;
    case STATUS_LIMIT_ERRORS:
        set(static_cast<std::uint32_t>(s.limitErrors));
        break;
    case STATUS_HOST_OPTIONS:
        set(s.hostOptions);
        break;
    default:
        break;
    }
    return kOk;
}

// Each type reads only the arguments it needs, and the meaning of pointer and extra changes with
// it: an object, a function, a text or the address of a value. Unknown types are ignored and
// succeed.
HResult HostKernel::SetStatus(std::int32_t type, std::int32_t value, Word pointer, Word extra) {
    KernelState& s = *s_;
    switch (type) {
    case STATUS_BUSY:
    case STATUS_STATE: {
        const std::uint32_t old = s.state;
        const std::uint32_t now = static_cast<std::uint32_t>(value);
        // The lock follows the change of the STATE_LOCKED bit, not its value: setting the bit
        // twice enters once, so one clearing call is enough to leave. Leaving is tried only on the
        // thread that owns the lock, since a critical section must be left by its owner.
        if (!(old & STATE_LOCKED) && (now & STATE_LOCKED)) s.lock.Enter();
        if ((old & STATE_LOCKED) && !(now & STATE_LOCKED) && s.lock.IsOwnedByCurrentThread()) s.lock.Leave();
        s.state = now;
        if (now & STATE_STOP) s.ui->EnableStopButton();
        break;
    }
    case STATUS_MODE:
        s.mode = static_cast<std::uint32_t>(value);
        break;
    case STATUS_BUILTIN_CREATOR:
        s.builtin = reinterpret_cast<QorCreatorFn>(pointer);
        break;
    case STATUS_ACQ_END_TICK:
        // The tick comes through the pointer, not through value; a null pointer keeps the old
        // tick.
        if (pointer) s.acqEndTick = *reinterpret_cast<const std::uint32_t*>(pointer);
        break;
    case STATUS_USER_LEVEL:
        s.level = value;
        break;
    case STATUS_CHANGE_COUNT:
        ++s.changeCount;
        break;
    case STATUS_BUSY_ANIMATION:
        if (!s.Locked()) s.ui->SetBusyAnimation(value);
        break;
    case STATUS_SWAP_OBJECTS: {
        const int a = s.Row(reinterpret_cast<IQorObject*>(pointer));
        const int b = s.Row(reinterpret_cast<IQorObject*>(extra));
        // An unknown object, or the same one given twice, leaves the table as it is.
        if (a < 0 || b < 0 || a == b) break;
        std::swap(s.objects[static_cast<std::size_t>(a)], s.objects[static_cast<std::size_t>(b)]);
        // Parent links hold the row index plus 1. After rows 2 and 5 are swapped, links of 3
        // become 6 and links of 6 become 3, so children stay with their parent object. Changing
        // both in one pass with else-if keeps a link from being turned back.
        const std::uint32_t ca = static_cast<std::uint32_t>(a) + 1, cb = static_cast<std::uint32_t>(b) + 1;
        for (ObjectRow& r : s.objects) {
            if (r.parent == ca)
                r.parent = cb;
            else if (r.parent == cb)
                r.parent = ca;
        }
        // The rows have moved, so whatever was cached from the old order must be rebuilt.
        s.motorCacheStale = true;
        ++s.changeCount;
        break;
    }
    case STATUS_DISABLE_OBJECT: {
        const int row = s.Row(reinterpret_cast<IQorObject*>(pointer));
        if (row >= 0) {
            if (value)
                s.objects[static_cast<std::size_t>(row)].flags |= OBJ_DISABLED;
            else
                s.objects[static_cast<std::size_t>(row)].flags &= ~OBJ_DISABLED;
            s.motorCacheStale = true;
        }
        ++s.changeCount;
        break;
    }
    case STATUS_RESTART:
        if (value) s.ui->RequestRestart();
        break;
    case STATUS_SAVE_MODIFIED:
        return s.ui->SaveModifiedObject(reinterpret_cast<IQorObject*>(pointer));
    case STATUS_HELP_WINDOW:
        s.ui->HelpWindowCommand(value & 3, pointer, extra);
        break;
    case STATUS_TRACE:
        TraceLog(reinterpret_cast<const char*>(pointer), nullptr, value, 0);
        break;
    case STATUS_CONTROLLER_CALL:
        // A call into a controller made outside the move path (a window's, a trigger's, what its
        // link serves while it waits): counted on this thread as the move path's own.
        if (value)
            s.EnterControllerCall();
        else
            s.LeaveControllerCall();
        break;
    default:
        break;
    }
    return kOk;
}

// Builds the message from a format, a string resource or the system's last error, and returns kOk
// to go on or kFail to stop. The text and the error count are recorded in each case, even when
// nothing is shown. A stop also sets errorCancel, so that later code can see it.
HResult HostKernel::ReportError(IQorObject* object, std::int32_t stringId, const char* format, ReportArg arg1,
                                ReportArg arg2, std::int32_t ask) {
    KernelState& s = *s_;
    std::string message;
    if (!stringId && !format) {
        // Fetched before any other call, because a later system call could replace the last error.
        // The text is then passed as an argument and not as a format, so a '%' in it stays as it
        // is.
        message = os::LastErrorText();
        if (arg1.given()) message = FormatReport("%s %s", {message, arg1});
        if (arg1.given() && arg2.given()) message = FormatReport("%s %s", {message, arg2});
    } else {
        ModuleInstance module = nullptr;
        InfoBlock* info = nullptr;
        if (object) object->QueryInfo(&info, &module, nullptr, nullptr, nullptr);
        const int row = s.Row(object);
        const char* section = row >= 0 ? s.objects[static_cast<std::size_t>(row)].name.c_str() : nullptr;
        std::string original;
        if (format) {
            original = format;
        } else {
            original = os::LoadStringLimited(module, static_cast<std::uint32_t>(stringId), 520);
            // Without that string the object's name is the message; a '%' in it is no placeholder.
            if (original.empty() && row >= 0)
                for (char c : s.objects[static_cast<std::size_t>(row)].name)
                    original += c == '%' ? std::string("%%") : std::string(1, c);
        }
        // A translation is used only when it asks for the same arguments as the original.
        std::string used = original;
        const char* translated = s.ui->TranslateString(original.c_str(), section);
        // Formatting a text that wants a number where the original had a string would misread the
        // arguments; on a mismatch the original is used.
        if (translated && FormatSignature(translated) == FormatSignature(original.c_str())) used = translated;
        message = FormatReport(used.c_str(), {arg1, arg2});
    }
    s.messageText = message;
    ++s.errorReports;
    TraceLog("Error", message.c_str(), stringId, ask);
    int result = 1;
    // An installed handler decides alone, even while the kernel is locked. Without one, a locked
    // kernel goes on silently, a question opens a box with OK and Cancel, and a plain report goes
    // to the status line. Only a result of 1 means go on.
    if (s.errorFn) {
        result = s.errorFn(object, stringId, s.messageText.c_str(), ask);
    } else if (s.Locked()) {
        return kOk;
    } else if (ask) {
        result =
            s.ui->MessageBox(s.messageText.c_str(), s.appName.c_str(), IKernelUi::BUTTONS_OK_CANCEL, true);
    } else {
        SetStatusText(0, s.messageText.c_str(), 0, 0);
        result = 1;
    }
    if (result == 1) return kOk;
    s.errorCancel = true;
    return kFail;
}

// While the kernel is locked, a message of type 0 is kept for later, each new one replacing the
// last; pane texts and progress are dropped, and the call still succeeds.
HResult HostKernel::SetStatusText(std::int32_t type, const char* text, std::int32_t value,
                                  std::int32_t pane) {
    KernelState& s = *s_;
    if (s.Locked()) {
        if (type == 0) {
            s.pendingStatusText = text ? text : "";
            s.hasPendingStatus = true;
        }
        return kOk;
    }
    switch (type) {
    case 0:
        s.ui->SetMessageText(text ? text : "");
        break;
    case 1:
        // Panes 0 to 2 of the caller are panes 1 to 3 of the interface.
        if (pane < 0 || pane > 2) return kFail;
        s.ui->SetPaneText(pane + 1, text ? text : "");
        break;
    case 2:
        s.progress = value;
        s.ui->SetProgress(value);
        break;
    default:
        break;
    }
    return kOk;
}

// Works in a fixed order: trace line, history table, undo state, history row, audit row. A missing
// table or a failed undo save returns early, so neither row is written, though the trace line
// already stands. The flags switch single parts off, and data may be null only with HIST_NO_TABLE.
HResult HostKernel::AddHistory(IQorObject* changed, IQorObject* data, const char* operation,
                               const char* parameter, std::uint32_t flags, std::int32_t* undoId,
                               const char* const* extraNames, const char* const* extraValues,
                               std::int32_t extraCount) {
    KernelState& s = *s_;
    {
        // The run's log: what was done to which data (acquisitions, treatments, moves).
        const char* title = nullptr;
        if (data) GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        std::string line = title ? title : "";
        if (!line.empty()) line += ": ";
        line += operation ? operation : "";
        if (parameter && *parameter) line += std::string(" ") + parameter;
        TraceLog("History", line.c_str(), static_cast<std::int32_t>(flags), 0);
    }
    IQorTable* table = nullptr;
    if (!(flags & HIST_NO_TABLE)) {
        if (!data) return kFail;
        IQorObject* t = nullptr;
        HResult r = FindObject("Table", "Hist", &t, data, nullptr);
        if (Failed(r)) return r;
        table = static_cast<IQorTable*>(t);
    }
    if (!(flags & HIST_NO_UNDO)) {
        // Undo is saved before the row is written, so that it holds the table without the new row.
        // Both saves share undoId. The table gets a save of its own, marked by bit 1, only if the
        // changed object is not the data itself: with HIST_SNAPSHOT its flags are 3 and those of
        // the object 2.
        const std::uint32_t snapshot = (flags & HIST_SNAPSHOT) ? 2u : 0u;
        // Without its undo state the change is not recorded either: the caller leaves it.
        if (changed && changed != data && table)
            if (HResult r = SaveUndoState(table, undoId, snapshot | 1u, 0); Failed(r)) return r;
        if (changed)
            if (HResult r = SaveUndoState(changed, undoId, snapshot, 0); Failed(r)) return r;
    }
    // The process clock's calendar time (a test's clock dates the rows it writes).
    std::tm local = os::LocalTimeNow();
    std::int32_t now = static_cast<std::int32_t>(std::mktime(&local));
    std::string param = parameter ? parameter : "";
    bool haveParam = parameter != nullptr;
    auto setText = [](IQorTable* t, std::int32_t* row, const char* column, const char* text) {
        const char* value = text;
        return t->SetCell(nullptr, row, column, nullptr, &value, CELL_TEXT);
    };
    auto extras = [&](IQorTable* t, std::int32_t* row) {
        for (std::int32_t i = 0; i < extraCount; ++i)
            if (extraNames && extraValues && extraNames[i] && extraValues[i])
                setText(t, row, extraNames[i], extraValues[i]);
    };
    if (table) {
        std::int32_t rows = 0;
        table->GetSize(&rows, nullptr);
        // The row count is the index just past the last row, so writing there appends.
        std::int32_t row = rows;
        // Only the last row can be merged, and only if its operation has the same text. The new
        // values then overwrite that row instead of adding one.
        if ((flags & HIST_MERGE_SAME) && rows > 0 && operation) {
            std::int32_t last = rows - 1;
            const char* oldOperation = nullptr;
            if (Succeeded(table->GetCell(nullptr, &last, "Operation", nullptr, &oldOperation, CELL_TEXT)) &&
                oldOperation && SameText(oldOperation, operation)) {
                row = last;
                const char* oldParamText = nullptr;
                table->GetCell(nullptr, &last, "Param", nullptr, &oldParamText, CELL_TEXT);
                const std::string oldParam = oldParamText ? oldParamText : "";
                if (flags & HIST_MERGE_ELLIPSIS) {
                    // Differing parameters collapse to a bare ellipsis; equal ones stay readable.
                    if (!SameText(oldParam, param)) param = "...";
                    haveParam = true;
                } else if (parameter) {
                    // Keeps the first and the newest value as a range: "1" followed by "3" gives
                    // "1...3", and a further "5" gives "1...5", because the old text is cut at its
                    // dots. Text that begins with dots is not cut, as no first value would be
                    // left.
                    std::string head = oldParam;
                    const std::size_t dots = head.find("...");
                    if (dots != std::string::npos && dots > 0) head.resize(dots);
                    param = head + "..." + param;
                }
            }
        }
        table->SetCell(nullptr, &row, "Date", nullptr, &now, CELL_TIME);
        if (operation) setText(table, &row, "Operation", operation);
        if (haveParam) setText(table, &row, "Param", param.c_str());
        extras(table, &row);
    }
    if (!(flags & HIST_NO_DATABASE) && s.dbHistory) {
        IQorObject* dbObject = nullptr;
        if (Failed(FindObject("Table.DataBase", nullptr, &dbObject, nullptr, nullptr)) || !dbObject) {
            // Turned off after the first miss, so later entries do not search for the table again.
            s.dbHistory = false; // no module records an audit trail
        } else {
            auto* db = static_cast<IQorTable*>(dbObject);
            std::int32_t rows = 0;
            db->GetSize(&rows, nullptr);
            std::int32_t row = rows;
            bool ok = Succeeded(setText(db, &row, "User", s.userName.c_str()));
            // The write stands before "&& ok" on purpose: the other way round, one refused cell
            // would keep the later cells from being written.
            ok = Succeeded(db->SetCell(nullptr, &row, "Date", nullptr, &now, CELL_TIME)) && ok;
            if (operation) ok = Succeeded(setText(db, &row, "Operation", operation)) && ok;
            if (haveParam) ok = Succeeded(setText(db, &row, "Param", param.c_str())) && ok;
            // An object without a row here gives a negative index, and its name and file are then
            // left out.
            const int changedRow = s.Row(changed);
            if (changedRow >= 0) {
                const ObjectRow& r = s.objects[static_cast<std::size_t>(changedRow)];
                if (flags & HIST_DB_DATA_NAME)
                    ok = Succeeded(setText(db, &row, "Data Name", r.title.c_str())) && ok;
                if (flags & HIST_DB_DATA_FILE)
                    ok = Succeeded(setText(db, &row, "Data File", r.filePath.c_str())) && ok;
            }
            extras(db, &row);
            // The row is complete: the audit table writes it as one record.
            db->TableSlot9(static_cast<Word>(row), TABLE_ROW_COMPLETE, 0, 0);
            // An audit table that exists but refuses the row is reported once; recording goes on.
            if (!ok && !s.dbHistoryReported) {
                // Set before reporting, so that a history entry made during the report cannot
                // report again.
                s.dbHistoryReported = true;
                ReportError(dbObject, 0, "%s", "Could not write the audit trail", nullptr, 0);
            }
        }
    }
    return kOk;
}

// Appends one line to the debug trace, the run log or both. With neither wanted it returns before
// any formatting and without moving the time marks, so the times in the file relate to written
// events only.
void HostKernel::TraceLog(const char* message, const char* data, std::int32_t number1, std::int32_t number2) {
    KernelState& s = *s_;
    const bool debug = (s.mode & MODE_DEBUG) != 0;
    if (!debug && s.runLogFile.empty()) return;
    const os::Tick now = os::GetTickCount();
    if (!s.traceStarted) {
        // The first event sets both marks to now, so its two times are 0.00.
        s.traceStarted = true;
        s.traceStart = now;
        s.traceLast = now;
    }
    // One line per event: a tab, a line break or any other control character in a text (a box's
    // message, a file name) is written as an escape, and so is the backslash itself.
    auto escaped = [](const char* text) {
        std::string out;
        for (const char* p = text ? text : ""; *p; ++p) {
            // Unsigned, so that bytes from 0x80 up do not count as negative and fall under the
            // control character test; they pass through unchanged.
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7f) {
                static const char* hex = "0123456789abcdef";
                out += "\\x";
                // The high half of the byte comes first: 0x1b is written as \x1b.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else
                out += static_cast<char>(c);
        }
        return out;
    };
    // Columns are seconds since the first event, seconds since the previous one, the two texts and
    // the two numbers. Ticks are milliseconds: with a start at 1000, the last event at 3500 and
    // now at 4000, the line begins with 3.00 and 0.50.
    const std::string line =
        FormatReport("%.2f\t%.2f\t%s\t%s\t%i\t%i\n",
                     {os::TickElapsed(s.traceStart, now) * 0.001, os::TickElapsed(s.traceLast, now) * 0.001,
                      escaped(message), escaped(data), number1, number2});
    // A trace or log that cannot be written is said once, on the error stream (a box from here
    // could trace again); the program goes on.
    auto reportOnce = [](bool& reported, const char* what, const std::string& path,
                         const std::error_code& ec) {
        // The flag belongs to the caller, so the trace and the run log each get their own single
        // report.
        if (reported) return;
        reported = true;
        std::fprintf(stderr, "Cannot write the %s %s: %s\n", what, path.c_str(),
                     os::WriteErrorText(ec).c_str());
    };
    os::AppendOptions append;
    append.durable = false;
    append.create = true;
    if (debug) {
        // Each running copy traces into a file of its own, held for the run and only appended
        // to: another copy's trace, and whatever a link at the name points to, stay as they are.
        const std::string path = s.traceFile.empty() ? os::NativePath("c:\\debug.txt") : s.traceFile;
        // The file is taken on the first debug event and then kept. After a reported failure it is
        // not tried again, which spares each later event the attempt; the run log below is still
        // written.
        if (!s.traceLock.held() && !s.traceFailReported) {
            os::CreateFolders(os::ParentFolder(path));
            s.traceOwnFile = os::TakeCopyFile(path, s.traceLock);
            if (s.traceOwnFile.empty())
                reportOnce(s.traceFailReported, "debug trace", path, s.traceLock.error());
        }
        if (!s.traceOwnFile.empty())
            if (const auto ec = os::AppendToFile(s.traceOwnFile, line, append))
                reportOnce(s.traceFailReported, "debug trace", s.traceOwnFile, ec);
    }
    // The run's log is only appended to: its earlier lines (and a crash record) stay.
    if (!s.runLogFile.empty())
        if (const auto ec = os::AppendToFile(s.runLogFile, line, append))
            reportOnce(s.runLogFailReported, "run log", s.runLogFile, ec);
    // Moved only after the line was formatted, as its second column needs the previous mark.
    s.traceLast = now;
}

} // namespace qor

// CZQDevice: operating modes and the input and output trigger tables. Owner's thread.
#include "zqdev/triggers.h"

#include "device_internal.h"
#include "zqdev/device.h"

using qor::com::CheckPointer;
using namespace zqdev::detail;
using zqdev::CZQSupportedTriggerInfo;
using zqdev::CZQTriggerEvent;
using zqdev::CZQTriggerSignal;

namespace {
// A null out pointer means the caller does not want the text, so it is skipped. Otherwise the
// caller receives a newly allocated BSTR and has to free it; whatever *out held before is
// overwritten, not released. The copy is made from c_str(), so it ends at the first null
// character.
void PutText(BSTR* out, const std::u16string& text) {
    if (!out) return;
    *out = SysAllocString(text.c_str());
}

// The commands of one trigger direction.
struct TriggerCommands {
    // Every field has the same type and the two tables below fill them by position, so the
    // compiler cannot notice a swapped pair. Change the order here and in both tables together.
    zqStdCmdSet firstAddress, nextAddress, firstEvent, nextEvent, firstSignal, nextSignal, enable, disable,
        disableAll;
};
constexpr TriggerCommands kInputCommands{zq_std_get_first_supported_input_trigger,
                                         zq_std_get_next_supported_input_trigger,
                                         zq_std_get_first_supported_input_trigger_event,
                                         zq_std_get_next_supported_input_trigger_event,
                                         zq_std_get_first_supported_input_trigger_signal,
                                         zq_std_get_next_supported_input_trigger_signal,
                                         zq_std_enable_input_trigger,
                                         zq_std_disable_input_trigger,
                                         zq_std_disable_all_input_triggers};
constexpr TriggerCommands kOutputCommands{zq_std_get_first_supported_output_trigger,
                                          zq_std_get_next_supported_output_trigger,
                                          zq_std_get_first_supported_output_trigger_event,
                                          zq_std_get_next_supported_output_trigger_event,
                                          zq_std_get_first_supported_output_trigger_signal,
                                          zq_std_get_next_supported_output_trigger_signal,
                                          zq_std_enable_output_trigger,
                                          zq_std_disable_output_trigger,
                                          zq_std_disable_all_output_triggers};
// Returns a reference to one of the two constants, so callers may keep it for as long as they
// like.
const TriggerCommands& CommandsOf(bool input) {
    return input ? kInputCommands : kOutputCommands;
}
} // namespace

// Gives the enumeration state of one direction, creating it on first use. The state does not own
// the entries: it points at the device's own map, so walking a direction that was never
// initialized simply finds an empty table.
CZQDevice::TriggerTable& CZQDevice::Table(bool input) {
    auto& t = input ? m_inputCursor : m_outputCursor;
    if (!t) {
        t = std::make_unique<TriggerTable>();
        t->entries = input ? &m_inputTriggers : &m_outputTriggers;
        t->input = input;
    }
    return *t;
}

// ---- operating modes ----

HRESULT CZQDevice::AddOperatingMode(long token, CZQOperatingModeInfo* entry) {
    // The map takes ownership of entry. An entry already stored under this token is deleted, so
    // pointers to the old one must not be kept.
    m_operatingModes[token].reset(entry);
    // Any walk in progress is ended: until GetFirstOperatingMode is called again,
    // GetNextOperatingMode reports the end of the list.
    m_modeCursor = m_operatingModes.end();
    return S_OK;
}

HRESULT CZQDevice::AddSupportedOperatingModes() {
    // Mode 0 is added only when it is absent, so calling this again neither resets a value set
    // since then nor disturbs a walk in progress.
    if (m_operatingModes.count(0) == 0) {
        auto* e = new CZQOperatingModeInfo(0);
        e->m_name = u"Default";
        e->m_value = CComVariant(true);
        AddOperatingMode(0, e);
    }
    return S_OK;
}

// Starts the walk that GetNextOperatingMode continues, with both sharing m_modeCursor. An empty
// table gives E_FAIL and leaves both outputs untouched, whereas running off the end in
// GetNextOperatingMode counts as success.
HRESULT CZQDevice::GetFirstOperatingMode(BSTR* name, long* token) {
    if (!name || !token) return E_POINTER;
    m_modeCursor = m_operatingModes.begin();
    if (m_modeCursor == m_operatingModes.end()) return E_FAIL;
    *name = SysAllocString(m_modeCursor->second->m_name.c_str());
    *token = m_modeCursor->first;
    return S_OK;
}

HRESULT CZQDevice::GetNextOperatingMode(BSTR* name, long* token) {
    if (!name || !token) return E_POINTER;
    // Before a first call, or after the end marker, the cursor stays at the end.
    if (m_modeCursor != m_operatingModes.end()) ++m_modeCursor;
    // The end is told by the token, not by the HRESULT. With mode 0 as the sole entry, the first
    // call gives "Default" and 0, the next gives "END OF LIST" and -1, and further calls repeat
    // that marker.
    if (m_modeCursor == m_operatingModes.end()) {
        *name = SysAllocString(u"END OF LIST");
        *token = -1;
        return S_OK;
    }
    *name = SysAllocString(m_modeCursor->second->m_name.c_str());
    *token = m_modeCursor->first;
    return S_OK;
}

HRESULT CZQDevice::GetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT* value) {
    if (!value) return E_POINTER;
    // Done before the lookup so that an unknown mode leaves the caller with an empty VARIANT.
    // VariantInit does not release earlier contents, so the caller must pass one that owns
    // nothing.
    VariantInit(value);
    auto it = m_operatingModes.find(mode);
    if (it == m_operatingModes.end()) return E_INVALIDARG;
    // The caller gets a copy of its own and has to clear it; changing it does not touch the stored
    // value.
    return VariantCopy(value, &it->second->m_value);
}

HRESULT CZQDevice::SetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT value) {
    auto it = m_operatingModes.find(mode);
    // A mode that is not in the table is ignored and still reported as success, while
    // GetOperatingModeValue answers E_INVALIDARG for the same mode.
    if (it == m_operatingModes.end()) return S_OK;
    it->second->m_value = value;
    // The value is stored first and then sent from the entry. Without a controller the stored
    // value is the whole effect.
    if (HasController())
        Transact(zq_std_set_operating_mode_value, {{zq_pid_value_token, I4(it->second->GetToken())},
                                                   {zq_pid_parameter_value, it->second->m_value}});
    return S_OK;
}

// Looks the mode up with count, as operator[] would add an empty entry for each unknown mode asked
// about. The answer -1 is VARIANT_TRUE.
HRESULT CZQDevice::IsOperatingModeSupported(zqDeviceOperatingMode mode, VARIANT_BOOL* supported) {
    if (!supported) return E_POINTER;
    *supported = m_operatingModes.count(mode) ? -1 : 0;
    return S_OK;
}

// ---- trigger tables ----

HRESULT CZQDevice::InitializeInputTriggers() {
    return BuildTriggers(true);
}
HRESULT CZQDevice::InitializeOutputTriggers() {
    return BuildTriggers(false);
}

// Reads one direction's triggers from the controller as three nested lists: addresses, the events
// of each address, and the signals of each event. Every list is read with a "first" query followed
// by "next" queries until a negative token arrives. Without a controller the table is left as it
// is and the call succeeds.
HRESULT CZQDevice::BuildTriggers(bool input) {
    const char* fn = input ? "CZQDevice::InitializeInputTriggers" : "CZQDevice::InitializeOutputTriggers";
    if (!HasController()) return S_OK;
    const TriggerCommands& cmd = CommandsOf(input);
    auto& entries = input ? m_inputTriggers : m_outputTriggers;
    TriggerTable& t = Table(input);
    // The walk is reset before any entry is replaced, because current and currentEvent are raw
    // pointers into entries that the assignment further down may delete. After this, event queries
    // fail until an address has been fetched again.
    t.cursorSet = false;
    t.current = nullptr;
    t.currentEvent = nullptr;
    // A controller must end every list with a negative token; one that does not is cut off.
    auto tooMany = [&](int& n) {
        // The counter is raised before the test, so exactly kMaxTriggerEntries entries pass and
        // the next one is reported. Each list has its own counter: events start from 0 for every
        // address and signals for every event.
        if (++n > zqdev::kMaxTriggerEntries)
            ReportError(E_FAIL, "The controller's trigger list does not end.", fn);
    };
    // One answer of a list: its token (-1 when missing) and its text. The address queries carry the
    // device number; the event and signal queries carry the address and event they ask about.
    struct Item {
        long token;
        std::u16string text;
    };
    auto query = [&](zqStdCmdSet command, CommandInputs inputs, bool deviceNumber, zqParamId tokenId,
                     zqParamId textId) {
        // Results come back in the order in which the outputs are listed, so r[0] is the token and
        // r[1] the text.
        const auto r = Transact(command, inputs, {{tokenId, VT_I4}, {textId, VT_BSTR}}, deviceNumber);
        // The fallback must be -1 and not VarLong's default of 0: 0 is a valid token, so a missing
        // answer would otherwise be taken for another entry and keep the loop running.
        return Item{VarLong(r[0], -1), VarText(r[1])};
    };
    Item address = query(cmd.firstAddress, {}, true, zq_pid_trig_address_token, zq_pid_trig_address_string);
    int addresses = 0;
    // For example, address tokens 0, 1, -1 give two entries, and a first answer of -1 gives none.
    // The same test ends the event and signal loops.
    while (address.token >= 0) {
        tooMany(addresses);
        auto info = std::make_unique<CZQSupportedTriggerInfo>();
        info->SetTriggerType(address.token);
        info->SetDescription(address.text);
        // Kept outside the event loop because the first and next event queries both take the same
        // address.
        const CommandInputs ofAddress{{zq_pid_trig_address_token, I4(address.token)}};
        Item event =
            query(cmd.firstEvent, ofAddress, false, zq_pid_trig_event_token, zq_pid_trig_event_string);
        int events = 0;
        while (event.token >= 0) {
            tooMany(events);
            info->AddSupportedEvent(event.token, event.text);
            const CommandInputs ofEvent{{zq_pid_trig_address_token, I4(address.token)},
                                        {zq_pid_trig_event_token, I4(event.token)}};
            Item signal =
                query(cmd.firstSignal, ofEvent, false, zq_pid_trig_signal_token, zq_pid_trig_signal_string);
            int signals = 0;
            while (signal.token >= 0) {
                tooMany(signals);
                info->AddSupportedSignal(event.token, signal.token, signal.text);
                // The query names the address and event but not the signal just read, so the
                // controller itself keeps the position in the list. The order of the queries
                // therefore matters: a "first" query has to come before its "next" queries.
                signal = query(cmd.nextSignal, ofEvent, false, zq_pid_trig_signal_token,
                               zq_pid_trig_signal_string);
            }
            event = query(cmd.nextEvent, ofAddress, false, zq_pid_trig_event_token, zq_pid_trig_event_string);
        }
        // The entry goes into the table only once its events and signals have been read, so a
        // half-filled address is never visible there. If the controller repeats an address token,
        // the later entry replaces the earlier one.
        entries[address.token] = std::move(info);
        address = query(cmd.nextAddress, {}, true, zq_pid_trig_address_token, zq_pid_trig_address_string);
    }
    return S_OK;
}

// Starts the address walk and selects the entry that TriggerEvent requires. The entries sit in a
// std::map, so addresses come out in ascending token order, whatever order the controller listed
// them in. The text pointer may be null here; the address pointer may not.
HRESULT CZQDevice::FirstTriggerAddress(bool input, long* address, BSTR* text) {
    if (!address) return E_POINTER;
    TriggerTable& t = Table(input);
    t.cursor = t.entries->begin();
    t.cursorSet = true;
    // An empty table is a success with address -1 and the "no triggers" text. Clearing current
    // makes a following TriggerEvent call fail with E_INVALIDARG.
    if (t.cursor == t.entries->end()) {
        *address = -1;
        PutText(text, t.NoAddresses());
        t.current = nullptr;
        return S_OK;
    }
    t.current = t.cursor->second.get();
    *address = t.current->GetTriggerType();
    PutText(text, t.current->GetDescription());
    return S_OK;
}

HRESULT CZQDevice::NextTriggerAddress(bool input, long* address, BSTR* text) {
    if (!address) return E_POINTER;
    TriggerTable& t = Table(input);
    // A "next" without a "first" does not start the walk; it goes straight to the end and reports
    // -1. The flag is needed because the iterator has no usable value until it has been assigned.
    if (!t.cursorSet) {
        t.cursor = t.entries->end();
        t.cursorSet = true;
    } else if (t.cursor != t.entries->end()) {
        // Advanced only when not already at the end, since incrementing an end iterator is
        // undefined. Repeated calls past the end keep giving -1.
        ++t.cursor;
    }
    if (t.cursor == t.entries->end()) {
        *address = -1;
        // Unlike the empty case in FirstTriggerAddress, current keeps the last address reached, so
        // events can still be queried after the walk has run to its end.
        PutText(text, t.NoAddresses());
        return S_OK;
    }
    t.current = t.cursor->second.get();
    *address = t.current->GetTriggerType();
    PutText(text, t.current->GetDescription());
    return S_OK;
}

HRESULT CZQDevice::TriggerEvent(bool input, bool first, long address, zqTriggerEvent* event, BSTR* text) {
    if (!event || !text) return E_POINTER;
    TriggerTable& t = Table(input);
    // Some address must have been fetched first, but it only opens the way: the entry used is the
    // one for the address argument, which may be a different one.
    if (!t.current) return E_INVALIDARG;
    auto it = t.entries->find(address);
    if (it == t.entries->end()) return E_INVALIDARG; // no entry is made up for an unknown address
    CZQTriggerEvent* e = first ? it->second->GetFirstEvent() : it->second->GetNextEvent();
    t.currentEvent = e;
    // The end of the events is a success with event -1, so callers must test the value and not the
    // HRESULT.
    if (!e) {
        *event = static_cast<zqTriggerEvent>(-1);
        PutText(text, t.NoEvents());
        return S_OK;
    }
    *event = static_cast<zqTriggerEvent>(e->GetEventId());
    PutText(text, e->GetDescription());
    return S_OK;
}

// Finds the entry by address and event alone and needs no earlier address walk. An unknown address
// or event gives E_INVALIDARG, while the end of the signals gives S_OK. In all these cases signal
// is -1 and text is filled in, so the caller has a string to free even after a failure.
HRESULT CZQDevice::TriggerSignal(bool input, bool first, long address, zqTriggerEvent event,
                                 zqTriggerSignalType* signal, BSTR* text) {
    if (!signal || !text) return E_POINTER;
    TriggerTable& t = Table(input);
    auto it = t.entries->find(address);
    if (it == t.entries->end()) {
        *signal = static_cast<zqTriggerSignalType>(-1);
        PutText(text, u"No Trigger");
        return E_INVALIDARG;
    }
    CZQTriggerEvent* e = it->second->GetEvent(event);
    if (!e) {
        *signal = static_cast<zqTriggerSignalType>(-1);
        PutText(text, u"No Events on Trigger");
        return E_INVALIDARG;
    }
    CZQTriggerSignal* s = first ? e->GetFirstSignal() : e->GetNextSignal();
    if (!s) {
        *signal = static_cast<zqTriggerSignalType>(-1);
        PutText(text, u"No Signals");
        return S_OK;
    }
    *signal = static_cast<zqTriggerSignalType>(s->GetSignalType());
    PutText(text, s->GetDescription());
    return S_OK;
}

// what: 0 enable, 1 disable, 2 disable all
HRESULT CZQDevice::ChangeTrigger(bool input, int what, long address, long event, long signal) {
    // The device's own table is changed first and the controller is told afterwards. With what
    // equal to 2, the address, event and signal arguments are ignored.
    auto& entries = input ? m_inputTriggers : m_outputTriggers;
    if (what == 2) {
        for (auto& [a, info] : entries)
            info->DisableAllEvents();
    } else {
        auto it = entries.find(address);
        // An unknown address returns before anything is sent, so the controller is only asked
        // about addresses in the table.
        if (it == entries.end()) return E_INVALIDARG;
        if (what == 0)
            it->second->EnableEvent(event, signal);
        else
            it->second->DisableEvent(event, signal);
    }
    if (!HasController()) return S_OK;
    const TriggerCommands& cmd = CommandsOf(input);
    if (what == 2)
        Transact(cmd.disableAll, {}, {}, false);
    else
        Transact(what == 0 ? cmd.enable : cmd.disable, {{zq_pid_trig_address_token, I4(address)},
                                                        {zq_pid_trig_event_token, I4(event)},
                                                        {zq_pid_trig_signal_token, I4(signal)}});
    if (input) m_inputTriggerEnabled = (what == 0);
    return S_OK;
}

// Defines the nine public methods of one direction as thin forwards to the shared helpers; Kind is
// pasted into each method name and input selects the table and commands. A // comment inside the
// body would swallow the lines joined to it by the backslashes.
#define ZQDEV_TRIGGER_OPS(Kind, input)                                                                       \
    HRESULT CZQDevice::GetFirstSupported##Kind##TriggerAddress(long* address, BSTR* text) {                  \
        return FirstTriggerAddress(input, address, text);                                                    \
    }                                                                                                        \
    HRESULT CZQDevice::GetNextSupported##Kind##TriggerAddress(long* address, BSTR* text) {                   \
        return NextTriggerAddress(input, address, text);                                                     \
    }                                                                                                        \
    HRESULT CZQDevice::GetFirstSupported##Kind##TriggerEvent(long address, zqTriggerEvent* event,            \
                                                             BSTR* text) {                                   \
        return TriggerEvent(input, true, address, event, text);                                              \
    }                                                                                                        \
    HRESULT CZQDevice::GetNextSupported##Kind##TriggerEvent(long address, zqTriggerEvent* event,             \
                                                            BSTR* text) {                                    \
        return TriggerEvent(input, false, address, event, text);                                             \
    }                                                                                                        \
    HRESULT CZQDevice::GetFirstSupported##Kind##TriggerSignalType(long address, zqTriggerEvent event,        \
                                                                  zqTriggerSignalType* signal, BSTR* text) { \
        return TriggerSignal(input, true, address, event, signal, text);                                     \
    }                                                                                                        \
    HRESULT CZQDevice::GetNextSupported##Kind##TriggerSignalType(long address, zqTriggerEvent event,         \
                                                                 zqTriggerSignalType* signal, BSTR* text) {  \
        return TriggerSignal(input, false, address, event, signal, text);                                    \
    }                                                                                                        \
    HRESULT CZQDevice::Enable##Kind##Trigger(long address, zqTriggerEvent event,                             \
                                             zqTriggerSignalType signal) {                                   \
        return ChangeTrigger(input, 0, address, event, signal);                                              \
    }                                                                                                        \
    HRESULT CZQDevice::Disable##Kind##Trigger(long address, zqTriggerEvent event,                            \
                                              zqTriggerSignalType signal) {                                  \
        return ChangeTrigger(input, 1, address, event, signal);                                              \
    }                                                                                                        \
    HRESULT CZQDevice::DisableAll##Kind##Triggers() {                                                        \
        return ChangeTrigger(input, 2, 0, 0, 0);                                                             \
    }

// With Input and true, for instance, this yields GetFirstSupportedInputTriggerAddress, which calls
// FirstTriggerAddress(true, address, text).
ZQDEV_TRIGGER_OPS(Input, true)
ZQDEV_TRIGGER_OPS(Output, false)

HRESULT CZQDevice::IsInputTriggerSupported(long address, zqTriggerEvent, zqTriggerSignalType,
                                           VARIANT_BOOL* supported) {
    // Only the address decides the answer; the event and signal parameters are unnamed and play no
    // part. An address stored without any events therefore counts as supported.
    if (!supported) return E_POINTER;
    *supported = m_inputTriggers.count(address) ? -1 : 0;
    return S_OK;
}

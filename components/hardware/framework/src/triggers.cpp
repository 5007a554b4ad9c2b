/*
 * Keeps a catalogue of trigger events, with the signal types that each can respond to, and records
 * which event is switched on and with which signal. The outer class owns the events by ID and
 * passes signal work down to the event it finds. Events must be added before their signals,
 * because a signal for an unknown event is dropped. Walking either level uses a cursor stored in
 * the object, so two walks over the same object disturb each other.
 */
#include "zqhw/triggers.h"

#include "zqhw/trace.h"

long CZQTriggerEvent::AddSupportedSignal(long signalType, const char16_t* description) {
    // The first registration wins: a repeated signal type keeps its first description. A null
    // description is stored as an empty string.
    if (!m_signals.count(signalType))
        m_signals[signalType] =
            std::make_unique<CZQTriggerSignal>(signalType, description ? description : u"");
    return 0;
}

CZQTriggerSignal* CZQTriggerEvent::GetFirstSignal() {
    m_signalCursor = m_signals.begin();
    return m_signalCursor == m_signals.end() ? nullptr : m_signalCursor->second.get();
}

CZQTriggerSignal* CZQTriggerEvent::GetNextSignal() {
    // The cursor stays at the end once it gets there, so further calls keep returning null instead
    // of stepping past the end.
    if (m_signalCursor == m_signals.end()) return nullptr;
    ++m_signalCursor;
    return m_signalCursor == m_signals.end() ? nullptr : m_signalCursor->second.get();
}

CZQTriggerSignal* CZQTriggerEvent::GetSignal(long signalType) const {
    auto it = m_signals.find(signalType);
    return it == m_signals.end() ? nullptr : it->second.get();
}

long CZQTriggerEvent::Enable(long signalType) {
    if (!IsSignalSupported(signalType)) {
        ZQTrace("[%s] Attempt to enable signal type which is not supported[%ld]\n", "CZQTriggerEvent::Enable",
                signalType);
        return -1;
    }
    // One signal is remembered per event, so enabling a second supported type replaces the first.
    m_enabledSignal = signalType;
    m_enabled = 1;
    return 0;
}

long CZQTriggerEvent::Disable(long signalType) {
    if (!IsSignalSupported(signalType)) {
        ZQTrace("[%s] Attempt to disable signal type which is not supported[%ld]\n",
                "CZQTriggerEvent::Disable", signalType);
        return -1;
    }
    // The type is checked for support but not compared with the enabled one, so any supported type
    // switches the event off.
    m_enabledSignal = -1;
    m_enabled = 0;
    return 0;
}

long CZQSupportedTriggerInfo::AddSupportedEvent(long eventId, const char16_t* description) {
    if (m_events.count(eventId)) {
        ZQTrace("[%s] Found Duplicate Trigger Event[%ld]\n", "CZQSupportedTriggerInfo::AddSupportedEvent",
                eventId);
        return 0;
    }
    auto e = std::make_unique<CZQTriggerEvent>();
    e->SetDescription(description);
    e->SetEventId(eventId);
    m_events[eventId] = std::move(e);
    return 0;
}

long CZQSupportedTriggerInfo::AddSupportedSignal(long eventId, long signalType, const char16_t* description) {
    // An unknown event is ignored and the result is still 0.
    if (CZQTriggerEvent* e = GetEvent(eventId)) e->AddSupportedSignal(signalType, description);
    return 0;
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetFirstEvent() {
    m_eventCursor = m_events.begin();
    return m_eventCursor == m_events.end() ? nullptr : m_eventCursor->second.get();
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetNextEvent() {
    if (m_eventCursor == m_events.end()) return nullptr;
    ++m_eventCursor;
    return m_eventCursor == m_events.end() ? nullptr : m_eventCursor->second.get();
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetEvent(long eventId) const {
    auto it = m_events.find(eventId);
    return it == m_events.end() ? nullptr : it->second.get();
}

long CZQSupportedTriggerInfo::EnableEvent(long eventId, long signalType) {
    // The result of Enable is dropped. Callers learn whether it took effect from IsEventEnabled,
    // not from the 0 returned here.
    if (CZQTriggerEvent* e = GetEvent(eventId)) e->Enable(signalType);
    return 0;
}

long CZQSupportedTriggerInfo::DisableEvent(long eventId, long signalType) {
    if (CZQTriggerEvent* e = GetEvent(eventId)) e->Disable(signalType);
    return 0;
}

long CZQSupportedTriggerInfo::DisableAllEvents() {
    for (auto& [id, e] : m_events)
        e->ClearEnabled();
    return 0;
}

bool CZQSupportedTriggerInfo::IsSignalSupported(long eventId, long signalType) const {
    CZQTriggerEvent* e = GetEvent(eventId);
    return e && e->IsSignalSupported(signalType);
}

bool CZQSupportedTriggerInfo::IsEventEnabled(long eventId) const {
    CZQTriggerEvent* e = GetEvent(eventId);
    return e && e->IsEnabled();
}

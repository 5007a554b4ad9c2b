/*
 * Keeps the trigger events a device supports, the signals each can use, and which signal is
 * enabled. The trigger info owns its events and each event owns its signals, so the pointers
 * handed out are borrowed. Events must be added before their signals, since a signal for an
 * unknown event is dropped. Each walk uses one cursor stored in the object: start it with the
 * GetFirst call, and do not nest two walks over the same object.
 */
#include "zqdev/triggers.h"

namespace zqdev {

void CZQTriggerEvent::AddSupportedSignal(long type, const std::u16string& description) {
    // The first description wins; adding a type again changes nothing and keeps earlier pointers
    // valid.
    if (!m_signals.count(type)) m_signals[type] = std::make_unique<CZQTriggerSignal>(type, description);
}

CZQTriggerSignal* CZQTriggerEvent::GetFirstSignal() {
    m_cursor = m_signals.begin();
    return m_cursor == m_signals.end() ? nullptr : m_cursor->second.get();
}

CZQTriggerSignal* CZQTriggerEvent::GetNextSignal() {
    // The end test keeps repeated calls after the last signal returning null.
    if (m_cursor != m_signals.end()) ++m_cursor;
    return m_cursor == m_signals.end() ? nullptr : m_cursor->second.get();
}

bool CZQTriggerEvent::Enable(long signalType) {
    if (!m_signals.count(signalType)) return false;
    m_enabled = true;
    // One signal per event: enabling another replaces it.
    m_enabledSignal = signalType;
    return true;
}

void CZQSupportedTriggerInfo::AddSupportedEvent(long id, const std::u16string& description) {
    if (!m_events.count(id)) m_events[id] = std::make_unique<CZQTriggerEvent>(id, description);
}

void CZQSupportedTriggerInfo::AddSupportedSignal(long eventId, long signalType,
                                                 const std::u16string& description) {
    auto it = m_events.find(eventId);
    if (it != m_events.end()) it->second->AddSupportedSignal(signalType, description);
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetFirstEvent() {
    m_cursor = m_events.begin();
    return m_cursor == m_events.end() ? nullptr : m_cursor->second.get();
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetNextEvent() {
    if (m_cursor != m_events.end()) ++m_cursor;
    return m_cursor == m_events.end() ? nullptr : m_cursor->second.get();
}

CZQTriggerEvent* CZQSupportedTriggerInfo::GetEvent(long id) const {
    auto it = m_events.find(id);
    return it == m_events.end() ? nullptr : it->second.get();
}

bool CZQSupportedTriggerInfo::EnableEvent(long eventId, long signalType) {
    CZQTriggerEvent* e = GetEvent(eventId);
    return e && e->Enable(signalType);
}

// The signal type is ignored because an event has at most one enabled.
bool CZQSupportedTriggerInfo::DisableEvent(long eventId, long) {
    CZQTriggerEvent* e = GetEvent(eventId);
    if (!e) return false;
    e->Disable();
    return true;
}

void CZQSupportedTriggerInfo::DisableAllEvents() {
    for (auto& [id, e] : m_events)
        e->Disable();
}

} // namespace zqdev

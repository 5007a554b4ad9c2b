// The trigger descriptions a device keeps per trigger address: events, and per event the signal
// types, with the enabled state. (The controller framework has classes of the same shape; the
// device keeps its own so that a device component does not link the framework's library.)
// Owner's thread, like the device that holds them.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace zqdev {

class CZQTriggerSignal {
public:
    CZQTriggerSignal(long type, std::u16string description)
        : m_type(type), m_description(std::move(description)) {}
    long GetSignalType() const { return m_type; }
    const std::u16string& GetDescription() const { return m_description; }

private:
    long m_type;
    std::u16string m_description;
};

class CZQTriggerEvent {
public:
    CZQTriggerEvent(long id, std::u16string description) : m_id(id), m_description(std::move(description)) {}
    long GetEventId() const { return m_id; }
    const std::u16string& GetDescription() const { return m_description; }
    void AddSupportedSignal(long type, const std::u16string& description);
    CZQTriggerSignal* GetFirstSignal();
    CZQTriggerSignal* GetNextSignal(); // stays at the end once there
    bool Enable(long signalType);      // false when the event has no such signal
    void Disable() { m_enabled = false; }
    bool IsEnabled() const { return m_enabled; }
    long GetEnabledSignal() const { return m_enabledSignal; }

private:
    long m_id;
    std::u16string m_description;
    std::map<long, std::unique_ptr<CZQTriggerSignal>> m_signals;
    std::map<long, std::unique_ptr<CZQTriggerSignal>>::iterator m_cursor = m_signals.end();
    bool m_enabled = false;
    long m_enabledSignal = -1;
};

class CZQSupportedTriggerInfo {
public:
    void SetTriggerType(long type) { m_type = type; }
    long GetTriggerType() const { return m_type; }
    void SetDescription(const std::u16string& d) { m_description = d; }
    const std::u16string& GetDescription() const { return m_description; }
    void AddSupportedEvent(long id, const std::u16string& description);
    void AddSupportedSignal(long eventId, long signalType, const std::u16string& description);
    CZQTriggerEvent* GetFirstEvent();
    CZQTriggerEvent* GetNextEvent(); // stays at the end once there
    CZQTriggerEvent* GetEvent(long id) const;
    bool EnableEvent(long eventId, long signalType);
    bool DisableEvent(long eventId, long signalType);
    void DisableAllEvents();

private:
    long m_type = 0;
    std::u16string m_description;
    std::map<long, std::unique_ptr<CZQTriggerEvent>> m_events;
    std::map<long, std::unique_ptr<CZQTriggerEvent>>::iterator m_cursor = m_events.end();
};

} // namespace zqdev

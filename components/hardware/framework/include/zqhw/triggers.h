// Descriptions of a controller's trigger lines: address -> events -> signal types.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// A signal type with its text. The type is fixed at construction because there is no setter for
// it; only the description can change later.
class CZQTriggerSignal {
public:
    CZQTriggerSignal(long signalType, std::u16string description)
        : m_signalType(signalType), m_description(std::move(description)) {}
    virtual ~CZQTriggerSignal() = default;
    long GetSignalType() const { return m_signalType; }
    std::u16string GetDescription() const { return m_description; }
    // A null pointer becomes an empty text, since assigning null to a std::u16string is undefined.
    void SetDescription(const char16_t* d) { m_description = d ? d : u""; }
    void SetDescription(const std::u16string& d) { m_description = d; }

private:
    long m_signalType;
    std::u16string m_description;
};

// One event and the signals it accepts. The map owns the signal records, so the raw pointers
// handed out must not be deleted by the caller. The unique_ptr map and the iterator into it also
// mean that an event cannot be copied.
class CZQTriggerEvent {
public:
    CZQTriggerEvent() = default;
    virtual ~CZQTriggerEvent() = default;
    long GetEventId() const { return m_eventId; }
    void SetEventId(long id) { m_eventId = id; }
    void SetDescription(const char16_t* d) { m_description = d ? d : u""; }
    void SetDescription(const std::u16string& d) { m_description = d; }
    std::u16string GetDescription() const { return m_description; }

    long AddSupportedSignal(long signalType, const char16_t* description);
    CZQTriggerSignal* GetFirstSignal();
    CZQTriggerSignal* GetNextSignal();
    CZQTriggerSignal* GetSignal(long signalType) const;
    // Support means that a record exists for the type; whether the event is enabled plays no part.
    bool IsSignalSupported(long signalType) const { return GetSignal(signalType) != nullptr; }
    long Enable(long signalType);
    long Disable(long signalType);
    bool IsEnabled() const { return m_enabled != 0; }
    long GetEnabledSignal() const { return m_enabledSignal; }
    // Resets the flag only. GetEnabledSignal goes on returning the last value, so test IsEnabled
    // first.
    void ClearEnabled() { m_enabled = 0; }

private:
    long m_eventId = 0;
    std::u16string m_description;
    std::map<long, std::unique_ptr<CZQTriggerSignal>> m_signals;
    // Must stay declared after m_signals: members are initialised in declaration order, and this
    // takes the end of that map.
    std::map<long, std::unique_ptr<CZQTriggerSignal>>::iterator m_signalCursor = m_signals.end();
    uint8_t m_enabled = 0;
    long m_enabledSignal = -1;
};

// The events of one trigger type, owned by the map and keyed by event id; each event in turn holds
// its signals.
class CZQSupportedTriggerInfo {
public:
    CZQSupportedTriggerInfo() = default;
    virtual ~CZQSupportedTriggerInfo() = default;
    void SetTriggerType(long type) { m_triggerType = type; }
    long GetTriggerType() const { return m_triggerType; }
    void SetDescription(const char16_t* d) { m_description = d ? d : u""; }
    void SetDescription(const std::u16string& d) { m_description = d; }
    std::u16string GetDescription() const { return m_description; }

    long AddSupportedEvent(long eventId, const char16_t* description);
    long AddSupportedSignal(long eventId, long signalType, const char16_t* description);
    CZQTriggerEvent* GetFirstEvent();
    CZQTriggerEvent* GetNextEvent();
    CZQTriggerEvent* GetEvent(long eventId) const;
    long EnableEvent(long eventId, long signalType);
    long DisableEvent(long eventId, long signalType);
    long DisableAllEvents();
    bool IsSignalSupported(long eventId, long signalType) const;
    bool IsEventEnabled(long eventId) const;

private:
    long m_triggerType = 0;
    std::u16string m_description;
    std::map<long, std::unique_ptr<CZQTriggerEvent>> m_events;
    // Needs m_events constructed first, so it has to stay below it.
    std::map<long, std::unique_ptr<CZQTriggerEvent>>::iterator m_eventCursor = m_events.end();
};

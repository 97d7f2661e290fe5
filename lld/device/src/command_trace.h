// Entry and exit lines of one command-layer operation on its feature log.
#pragma once

#include "support/log_client.h"

// The exit line reports the result the operation registered with Return.
class CommandTrace {
public:
    enum class Form {
        EntryAndExit,          // "<name> Entered", "<name> Exit. [TRUE]"
        EntryWithStopAndExit,  // "<name> Entered.", "<name> Exit. [TRUE]"
        EntryOnly,             // "<name> Entered"
        EntryWithStopOnly,     // "<name> Entered."
    };

    CommandTrace(LogClient& owner, const char16_t* name, Form form = Form::EntryAndExit)
        : owner_(owner), name_(name), form_(form)
    {
        if (Enabled())
            owner_._LogFmtInfo(WithStop() ? u"%s Entered." : u"%s Entered", name_);
    }
    ~CommandTrace()
    {
        if (LogsExit() && Enabled())
            owner_._LogFmtInfo(u"%s Exit. [%s]", name_, result_ ? u"TRUE" : u"FALSE");
    }
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

    BOOL Return(BOOL result)
    {
        result_ = result;
        return result;
    }

private:
    bool Enabled() { return (owner_._getFeatureFlag() & LEC_INFO) && owner_.GetLogObject(); }
    bool WithStop() const { return form_ == Form::EntryWithStopAndExit || form_ == Form::EntryWithStopOnly; }
    bool LogsExit() const { return form_ == Form::EntryAndExit || form_ == Form::EntryWithStopAndExit; }

    LogClient& owner_;
    const char16_t* name_;
    Form form_;
    BOOL result_ = FALSE;
};

// Whether the data log takes information lines now.
inline bool DataLogged(LogClient& owner) { return (owner._getDataFlag() & LEC_INFO) && owner.GetLogObject(); }

#pragma once
// An observer of one signal: told of every new value and of reception
// time-outs, on the thread that decoded the frame or ran the check, with the
// signal's listener lock held (so it neither registers nor unregisters itself
// on that signal from inside a call).

#include <boost/shared_ptr.hpp>

namespace tarnix::signals {
class Signal;
}

namespace tarnix::signals::listeners {

class SignalListener {
public:
    virtual ~SignalListener() = default;
    virtual void valueChanged(boost::shared_ptr<Signal> signal) { }
    virtual void signalTimeout(boost::shared_ptr<Signal> signal) { }
};

} // namespace tarnix::signals::listeners

// A simulated Hyper-V host behind the WMI stand-in: the namespaces
// root\virtualization\v2 and ROOT\CIMV2 of one computer, with its virtual
// machines, their settings, controllers, drives and adapters, the image
// management methods with scripted jobs, the accounts it accepts, injected
// failures and a log of every call it receives (docs/hyperv.md).
#pragma once

#include <wmi/provider.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hypervsim {

// One failure to inject: calls "Connect", "Blanket", "ExecQuery", "Next",
// "GetObject", "ExecMethod", "Get"; match: a part of the call's text (the
// namespace, the query, the path, "Class.Property" for Get), empty for any.
// Next fails the step at index; the others fail times times (-1: always).
struct Fault {
    std::string call;
    std::string match;
    HRESULT code = 0;
    int times = -1;
    std::size_t index = 0;
};

// "CALL[:MATCH]=CODE[*TIMES|@INDEX]", CODE in hexadecimal ("0x80041003") or
// decimal; false for a text that is not one.
bool ParseFault(const std::string& text, Fault& fault);

// One call as the host received it.
struct Call {
    std::string call; // "Connect", "Blanket", "ExecQuery", "GetObject", "ExecMethod"
    std::string nameSpace;
    std::string text; // the user, the blanket, the query, the path, "path method"
    std::map<std::string, std::string> in; // a method's input values (their CIM texts)
    // The embedded instances among them (CIM-XML texts, also in arrays), as
    // the host read them: per parameter, each instance's class and values.
    struct Instance {
        std::string className;
        std::map<std::string, std::string> values; // arrays joined by "|"
    };
    std::map<std::string, std::vector<Instance>> embedded{};
};

class Host : public wmi::Provider {
public:
    // Loads the model (JSON, see docs/hyperv.md); its disks are read
    // with qemu-img. False with the reason in error.
    bool load(const std::string& modelJson, std::string& error);
    void addFault(const Fault& fault);
    const std::string& name() const { return name_; }

    std::vector<Call> calls() const;
    // The query texts received, in order.
    std::vector<std::string> queries() const;
    // Every call is also appended to this file as one JSON line (empty: none).
    void setLogFile(const std::string& path);

    HRESULT connect(const wmi::Session& session, const std::string& password) override;
    HRESULT setBlanket(const wmi::Session& session, const wmi::Blanket& blanket) override;
    HRESULT execQuery(const wmi::Session& session, const std::string& language, const std::string& query, long flags,
                      wmi::QueryResult& result) override;
    HRESULT getObject(const wmi::Session& session, const std::string& path, wmi::Object& object) override;
    HRESULT execMethod(const wmi::Session& session, const std::string& path, const std::string& method,
                       const wmi::Object* in, wmi::Object& out, bool& hasOut) override;

private:
    struct Account {
        std::string domain, user, password;
    };
    struct JobScript {
        std::vector<int> states;
        std::vector<int> percent;
        int errorCode = 0;
    };
    struct Job {
        std::string className, instanceId;
        JobScript script;
        std::size_t polls = 0;
        bool terminated = false;
    };
    struct Disk {
        std::string path; // as the host names it
        std::string parent;
        std::uint64_t maxInternalSize = 0, fileSize = 0;
        int type = 3, format = 3, logicalSectorSize = 512;
        std::string elementName;
    };

    void record(Call call);
    bool fault(const std::string& call, const std::string& text, HRESULT& code);
    void applyGetFaults(wmi::Object& object);
    std::vector<wmi::Object>* classInstances(const std::string& ns, const std::string& className);
    const wmi::Object* classObject(const std::string& ns, const std::string& className) const;
    wmi::Object instance(const std::string& ns, const std::string& className, const std::string& relPath) const;
    void addClass(const std::string& ns, wmi::Object klass);
    wmi::Object& add(const std::string& ns, const std::string& className, const std::string& relPath);
    wmi::Object jobObject(const Job& job) const;
    std::string newJob(const std::string& className, const JobScript& script);
    // The change a method of the management or snapshot service makes, with
    // its outputs; the ReturnValue (0 done, 32773 parameters it refuses).
    int configure(const std::string& method, const wmi::Object* in, wmi::Object& out);
    wmi::Object* findByPath(const std::string& path);
    wmi::Object* findById(const std::string& className, const std::string& instanceId);
    HRESULT diskMethod(const std::string& method, const wmi::Object* in, wmi::Object& out);
    // Reads the embedded instances of a call's input; false for one that is
    // not CIM-XML.
    static bool readEmbedded(const wmi::Object& in, Call& call);
    bool loadDisk(const std::string& path, const std::string& parent, int type, std::string& error);
    void buildClasses();

    mutable std::mutex lock_;
    std::string name_ = "HVHOST";
    std::vector<Account> accounts_;
    bool callerAllowed_ = true;
    std::map<std::string, std::map<std::string, wmi::Object>> classes_; // ns (lower) -> class (lower)
    std::map<std::string, std::map<std::string, std::vector<wmi::Object>>> instances_;
    std::map<std::string, JobScript> jobScripts_; // by method name
    std::vector<Job> jobs_;
    std::map<std::string, Disk> disks_; // by lower-case path
    // Each volume's name (D:\) and share (\\HVHOST\D$): where a local path
    // of the host lies in the UNC root.
    std::vector<std::pair<std::string, std::string>> shares_;
    std::vector<std::string> volumeNames_; // "D:\\", as the model names them
    std::vector<Fault> faults_;
    std::vector<Call> calls_;
    std::string logFile_;
    int nextJob_ = 1;
    int nextObject_ = 1;
    int maxPerNode_ = 8, maxNodes_ = 1;
};

} // namespace hypervsim

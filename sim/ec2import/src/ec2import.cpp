#include <ec2import/front.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

namespace ec2import {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kNamespace = " xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"";

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One request to hostPort over plain HTTP; status 0 when it could not be sent.
Reply Send(const std::string& hostPort, const std::string& method, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
{
    Reply out;
    try {
        size_t colon = hostPort.rfind(':');
        asio::io_context io;
        tcp::resolver resolver(io);
        tcp::socket socket(io);
        asio::connect(socket, resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1)));
        http::request<http::string_body> request{http::string_to_verb(method), target, 11};
        for (const auto& [name, value] : headers)
            request.set(name, value);
        // set() replaces a field of the same name, so Host and Connection, set after the caller's
        // headers, win over them.
        request.set(http::field::host, hostPort);
        request.set(http::field::connection, "close");
        request.body() = body;
        // Derives the length header from the body, so it has to come after the body is assigned.
        request.prepare_payload();
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Beast's default limit for a response body is far smaller than a disk image; this raises
        // it to 4 GiB. The body is held in memory as one string.
        parser.body_limit(std::uint64_t(1) << 32);
        // A HEAD reply may announce a Content-Length but carries no body. Without skip the parser
        // would wait for bytes that are not coming.
        if (method == "HEAD")
            parser.skip(true);
        http::read(socket, buffer, parser);
        auto& response = parser.get();
        out.status = static_cast<int>(response.result_int());
        for (const auto& field : response)
            out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        out.body = response.body();
        // The overload with an error code does not throw, so a failed shutdown cannot turn a
        // complete reply into status 0.
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
    } catch (const std::exception&) {
        // Failures to resolve, connect, write or read end up here. Callers test for 0 or for a
        // missing 200; forward() turns 0 into a 502.
        out.status = 0;
    }
    return out;
}

// Header names keep the case the server sent, hence the comparison without case. The first match
// wins, and a missing header gives "".
std::string HeaderOf(const Reply& reply, const std::string& name)
{
    for (const auto& [key, value] : reply.headers)
        if (beast::iequals(key, name))
            return value;
    return "";
}

// Works character by character, so the "&" of an entity it has just written is not escaped again:
// "a<b" becomes "a&lt;b". Text that is already escaped would be escaped a second time.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text is escaped, so nested elements cannot be passed through it; callers join those as plain
// strings around the result.
std::string Element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + XmlEscape(text) + "</" + name + ">";
}

// Stands in for an XML parser on moto's replies: it takes the first open mark and the first close
// mark after it. Either one missing gives "", which callers treat as not found. Entities in the
// result are not decoded.
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    size_t at = text.find(open);
    if (at == std::string::npos)
        return "";
    at += open.size();
    size_t end = text.find(close, at);
    return end == std::string::npos ? "" : text.substr(at, end - at);
}

// The service and region of a signed request ("Credential=AK/date/region/service/aws4_request").
void Scope(const httpfake::Request& request, std::string* region, std::string* service)
{
    std::string credential = Between(request.header("authorization"), "Credential=", ",");
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = credential.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(credential.substr(start, slash - start));
    parts.push_back(credential.substr(start));
    // "AK/D/us-west-2/ec2/aws4_request" splits into five parts, with the region at index 2 and the
    // service at index 3. With fewer parts, as for an unsigned request, both outputs keep what the
    // caller had in them.
    if (parts.size() >= 5) {
        *region = parts[2];
        *service = parts[3];
    }
}

// Percent-encodes values only, so "/dev/sda1" becomes "%2Fdev%2Fsda1" and a space "%20". Names are
// written as they are and must need no encoding.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += name + '=';
        // Unsigned, because isalnum must not get a negative value and %02X would print a negative
        // char sign-extended, as more than two digits.
        for (unsigned char c : value) {
            if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out += static_cast<char>(c);
            else {
                // Room for "%", two hex digits and the terminating null.
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

// Only the credential scope varies, in the slash layout that Scope() reads. The signature is a
// constant and is not computed from the request.
std::string Authorization(const std::string& region, const std::string& service)
{
    return "AWS4-HMAC-SHA256 Credential=testing/20260101/" + region + "/" + service +
           "/aws4_request, SignedHeaders=host, Signature=0";
}

httpfake::Response Xml(int status, std::string body)
{
    httpfake::Response response;
    response.status = status;
    response.contentType = "text/xml";
    response.body = std::move(body);
    return response;
}

httpfake::Response Ec2Error(int status, const std::string& code, const std::string& message)
{
    return Xml(status, "<Response><Errors><Error>" + Element("Code", code) + Element("Message", message) +
                           "</Error></Errors><RequestID>ec2import</RequestID></Response>");
}

// Query lists are numbered from 1, and reading stops at the first gap: with "X.1" and "X.3" only
// the first is returned. No "X.1" gives an empty list, which describe() takes as no filter.
std::vector<std::string> Listed(const std::map<std::string, std::string>& form, const std::string& name)
{
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
        auto found = form.find(name + "." + std::to_string(i));
        if (found == form.end())
            break;
        out.push_back(found->second);
    }
    return out;
}

std::string FormValue(const std::map<std::string, std::string>& form, const std::string& name)
{
    auto found = form.find(name);
    return found == form.end() ? "" : found->second;
}

// Adding a name here also needs a branch in handle(), whose last return treats whatever it did not
// match as DescribeExportImageTasks.
const std::set<std::string> kOwnActions = {"ImportImage",
                                           "ImportSnapshot",
                                           "ExportImage",
                                           "DescribeImportImageTasks",
                                           "DescribeImportSnapshotTasks",
                                           "DescribeExportImageTasks",
                                           "CancelImportTask"};

} // namespace

Front::Front(std::string motoHostPort) : m_moto(std::move(motoHostPort))
{
    // Each Describe shows one step, so with these defaults the third Describe of a task is the one
    // that completes it.
    m_scripts["image"] = {{"active", "10"}, {"active", "50"}, {"completed", "100"}};
    m_scripts["snapshot"] = {{"active", "10"}, {"active", "50"}, {"completed", "100"}};
    m_scripts["export"] = {{"active", "10"}, {"active", "60"}, {"completed", "100"}};
    // The Query calls of EC2 and IAM come as forms, to "/" from the SDK: the
    // front answers its own actions and passes the others on; the rest (S3)
    // goes on to moto_server as it came.
    auto answer = [this](const httpfake::Request& request) { return this->answer(request); };
    // Both routes lead to the same handler, which tells Query calls from S3 by the form's Action
    // field and not by the path.
    m_server.routes({{"POST", "/", answer}, {"*", "/{rest...}", answer}});
}

// The route handler captures this and uses the mutex and maps. m_server is declared before them
// and so is destroyed after them, which is why it is stopped here, while they still exist.
Front::~Front() { stop(); }

bool Front::start(std::uint16_t port) { return m_server.start(port); }
std::uint16_t Front::port() const { return m_server.port(); }
void Front::stop() { m_server.stop(); }

void Front::script(const std::string& kind, std::vector<Step> steps)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Existing tasks keep the steps they copied when they were made. An empty list makes new tasks
    // complete at their first Describe.
    m_scripts[kind] = std::move(steps);
}

void Front::exportContent(std::string bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Read when an export completes, not when it is requested, so a change in between still takes
    // effect.
    m_exportContent = std::move(bytes);
}

void Front::volumeImages(std::string dir)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Set this before the ExportImage request: handle() looks up the root volume only while a
    // folder is set. If it is set between the request and completion, the task has no volume id
    // and ends as failed.
    m_volumeDir = std::move(dir);
}

void Front::fail(const std::string& action, ActionFault fault)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Replaces an earlier fault for the same action, along with what was left of its count.
    m_faults[action] = std::move(fault);
}

void Front::clearFaults()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<std::string> Front::actions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_actions;
}

std::vector<Task> Front::tasks() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A copy, so the caller's list does not change when later Describes move the tasks on.
    return m_tasks;
}

std::map<std::string, std::string> Front::lastForm(const std::string& action) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto found = m_lastForms.find(action);
    return found == m_lastForms.end() ? std::map<std::string, std::string>{} : found->second;
}

httpfake::Response Front::answer(const httpfake::Request& request)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::map<std::string, std::string> form;
    // rfind with position 0 is a prefix test, so a content type followed by "; charset=utf-8" is
    // accepted too.
    if (request.method == "POST" && request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0)
        form = httpfake::DecodeForm(request.body);
    std::string action = FormValue(form, "Action");
    // Whatever has no Action counts as S3, including a form that lacks the field.
    if (action.empty()) {
        m_actions.push_back("S3 " + request.method + " " + request.target);
        return forward(request);
    }
    // Recorded before the fault check, so requests answered with an injected failure also appear
    // in actions() and lastForm().
    m_actions.push_back(action);
    m_lastForms[action] = form;
    auto fault = m_faults.find(action);
    // A count of 2 fails two requests, going 2, 1, 0, and then lets the action through. A count of
    // -1 is not decremented and applies until the fault is replaced or cleared.
    if (fault != m_faults.end() && fault->second.count != 0) {
        if (fault->second.count > 0)
            --fault->second.count;
        return Ec2Error(fault->second.status, fault->second.code, fault->second.message);
    }
    std::string region, service;
    Scope(request, &region, &service);
    // The service comes from the signature's scope, so an import action that is unsigned or signed
    // for another service goes to moto instead.
    if (service == "ec2" && kOwnActions.count(action))
        return handle(action, form, request);
    httpfake::Response response = forward(request);
    // moto's image is of no volume of the instance: the front keeps which
    // instance an image was made of, so that its export is that instance's.
    if (service == "ec2" && action == "CreateImage" && response.status == 200) {
        const std::string image = Between(response.body, "<imageId>", "</imageId>");
        if (!image.empty())
            m_imageInstances[image] = FormValue(form, "InstanceId");
    }
    return response;
}

std::string Front::rootVolumeOf(const std::string& region, const std::string& imageId)
{
    auto instance = m_imageInstances.find(imageId);
    // Only images created through this front are in the map; another image has no known instance
    // and gives "".
    if (instance == m_imageInstances.end())
        return "";
    const std::string described = motoQuery(
        region, "ec2",
        EncodeForm({{"Action", "DescribeInstances"}, {"Version", "2016-11-15"}, {"InstanceId.1", instance->second}}));
    const std::string root = Between(described, "<rootDeviceName>", "</rootDeviceName>");
    // An instance can have several volumes, so the search first finds the mapping entry named like
    // the root device, then takes the first volumeId after it. The empty check keeps a reply
    // without a root device from matching an empty deviceName element.
    const size_t at = root.empty() ? std::string::npos : described.find("<deviceName>" + root + "</deviceName>");
    return at == std::string::npos ? "" : Between(described.substr(at), "<volumeId>", "</volumeId>");
}

httpfake::Response Front::forward(const httpfake::Request& request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    // These fields belong to the client's own connection; Send() sets Host, Connection and the
    // length anew. Authorization passes through unchanged, so moto sees the client's region and
    // service.
    for (const auto& [name, value] : request.headers)
        if (name != "host" && name != "content-length" && name != "connection" && name != "transfer-encoding")
            headers.emplace_back(name, value);
    Reply reply = Send(m_moto, request.method, request.target, headers, request.body);
    if (reply.status == 0)
        return Ec2Error(502, "ServiceUnavailable", "moto_server did not answer");
    httpfake::Response response;
    response.status = reply.status;
    response.body = std::move(reply.body);
    response.contentType = HeaderOf(reply, "content-type");
    // The body has already been read in full, so the old length and transfer coding no longer
    // describe it. Content-Type is left out because it was copied to its own field above.
    for (const auto& [name, value] : reply.headers)
        if (!beast::iequals(name, "content-length") && !beast::iequals(name, "transfer-encoding") &&
            !beast::iequals(name, "connection") && !beast::iequals(name, "content-type") &&
            !beast::iequals(name, "server"))
            response.headers.emplace_back(name, value);
    return response;
}

std::string Front::motoQuery(const std::string& region, const std::string& service, const std::string& body,
                             int* status)
{
    // Goes straight to moto and not through answer(), so the front's own calls do not show up in
    // actions() and are not hit by injected faults.
    Reply reply = Send(m_moto, "POST", "/",
                       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                        {"Authorization", Authorization(region, service)}},
                       body);
    // With no answer the status is 0 and the body empty, so a caller's Between() on the reply
    // gives "".
    if (status)
        *status = reply.status;
    return reply.body;
}

bool Front::isVhd(const std::string& bucket, const std::string& key, uint64_t* size, std::string* why)
{
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", Authorization("us-east-1", "s3")}};
    // HEAD gives the object's size without fetching it, which matters for large disk images.
    Reply head = Send(m_moto, "HEAD", "/" + bucket + "/" + key, headers, "");
    if (head.status != 200) {
        *why = "ClientError: Disk validation failed [Invalid S3 source location]";
        return false;
    }
    // A missing header parses as 0, which the size check below rejects.
    uint64_t length = std::strtoull(HeaderOf(head, "content-length").c_str(), nullptr, 10);
    if (length < 512) {
        *why = "ClientError: Disk validation failed [Unsupported VHD Footer]";
        return false;
    }
    // A VHD's footer is its last 512 bytes, and Range counts both ends: an object of 1536 bytes is
    // asked for bytes=1024-1535.
    headers.emplace_back("Range", "bytes=" + std::to_string(length - 512) + "-" + std::to_string(length - 1));
    Reply tail = Send(m_moto, "GET", "/" + bucket + "/" + key, headers, "");
    // The size test rejects a reply that ignored Range and sent a larger object, and it guarantees
    // that bytes 48 to 55 exist for the loop below.
    if (tail.body.size() != 512 || tail.body.compare(0, 8, "conectix") != 0) {
        *why = "ClientError: Disk validation failed [Unsupported VHD Footer]";
        return false;
    }
    // The footer holds the disk's size at offset 48 as eight bytes, highest first: 00 00 00 02 80
    // 00 00 00 gives 10 GiB. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
    uint64_t virtualSize = 0;
    for (int i = 48; i < 56; ++i)
        virtualSize = virtualSize << 8 | static_cast<unsigned char>(tail.body[i]);
    *size = virtualSize;
    return true;
}

httpfake::Response Front::handle(const std::string& action, const std::map<std::string, std::string>& form,
                                 const httpfake::Request& request)
{
    // The task runs in the region its request was signed for (the SDKs'
    // region), where its snapshot and image are then found.
    std::string region, service;
    Scope(request, &region, &service);
    if (region.empty())
        region = "us-east-1";
    // The reference points into m_tasks and holds only until the next push_back, so a handler must
    // finish with one task before it makes another.
    auto newTask = [&](const std::string& kind, const std::string& prefix) -> Task& {
        Task task;
        task.region = region;
        char id[32];
        // Kinds share one counter, so numbers do not repeat between them. The first image import
        // is "import-ami-00000000000000001"; the longest prefix, "import-snap-", makes 29
        // characters, which fit in 32 with the null.
        snprintf(id, sizeof id, "%s%017d", prefix.c_str(), ++m_next);
        task.id = id;
        task.kind = kind;
        task.steps = m_scripts[kind];
        // Steps must not be empty, because describe() and the cancel branch read steps[at] without
        // a check.
        if (task.steps.empty())
            task.steps = {{"completed", "100"}};
        m_tasks.push_back(task);
        return m_tasks.back();
    };
    // An import whose object is no VHD ends deleted at its first Describe.
    auto check = [&](Task& task) {
        uint64_t size = 0;
        std::string why;
        if (!isVhd(task.bucket, task.key, &size, &why)) {
            task.steps = {{"deleted", ""}};
            task.statusMessage = why;
        }
    };
    if (action == "ImportImage") {
        Task& task = newTask("image", "import-ami-");
        task.bucket = FormValue(form, "DiskContainer.1.UserBucket.S3Bucket");
        task.key = FormValue(form, "DiskContainer.1.UserBucket.S3Key");
        task.roleName = FormValue(form, "RoleName");
        // The reply below says "active" whatever the check found; a bad object shows only through
        // Describe, as a deleted task with its message.
        check(task);
        return Xml(200, std::string("<ImportImageResponse") + kNamespace + ">" + Element("requestId", "ec2import") +
                            Element("importTaskId", task.id) + Element("status", "active") + Element("progress", "0") +
                            "</ImportImageResponse>");
    }
    if (action == "ImportSnapshot") {
        Task& task = newTask("snapshot", "import-snap-");
        // ImportSnapshot takes a single disk container, so the field has no ".1" as it does for
        // ImportImage, where only the first container is read.
        task.bucket = FormValue(form, "DiskContainer.UserBucket.S3Bucket");
        task.key = FormValue(form, "DiskContainer.UserBucket.S3Key");
        task.roleName = FormValue(form, "RoleName");
        check(task);
        return Xml(200, std::string("<ImportSnapshotResponse") + kNamespace + ">" + Element("requestId", "ec2import") +
                            Element("importTaskId", task.id) + "<snapshotTaskDetail>" + Element("status", "active") +
                            "</snapshotTaskDetail></ImportSnapshotResponse>");
    }
    if (action == "ExportImage") {
        std::string imageId = FormValue(form, "ImageId");
        std::string described =
            motoQuery(region, "ec2",
                      EncodeForm({{"Action", "DescribeImages"}, {"Version", "2016-11-15"}, {"ImageId.1", imageId}}));
        // Moto is asked in the request's region, so an image that exists only in another region is
        // refused here, before a task is made.
        if (described.find("<imageId>" + imageId + "</imageId>") == std::string::npos)
            return Ec2Error(400, "InvalidAMIID.NotFound", "The image id '[" + imageId + "]' does not exist");
        Task& task = newTask("export", "export-ami-");
        task.imageId = imageId;
        task.bucket = FormValue(form, "S3ExportLocation.S3Bucket");
        task.prefix = FormValue(form, "S3ExportLocation.S3Prefix");
        task.roleName = FormValue(form, "RoleName");
        // An image with no known volume is not refused here; the id stays empty and complete()
        // fails the task later.
        if (!m_volumeDir.empty())
            task.volumeId = rootVolumeOf(region, imageId);
        return Xml(200, std::string("<ExportImageResponse") + kNamespace + ">" + Element("requestId", "ec2import") +
                            Element("exportImageTaskId", task.id) + Element("imageId", imageId) +
                            Element("status", "active") + Element("diskImageFormat", "vhd") + "<s3ExportLocation>" +
                            Element("s3Bucket", task.bucket) + Element("s3Prefix", task.prefix) +
                            "</s3ExportLocation></ExportImageResponse>");
    }
    if (action == "CancelImportTask") {
        std::string id = FormValue(form, "ImportTaskId");
        for (Task& task : m_tasks)
            if (task.id == id && task.kind != "export") {
                // This is the step the next Describe would show, not the last one shown. After two
                // Describes of the default script at is 2, "completed", so a cancel is refused
                // although the client has only seen "active".
                std::string previous = task.steps[task.at].status;
                // Counted before the state check, so refused cancels are included.
                ++task.cancels;
                if (previous == "completed" || previous == "deleted")
                    return Ec2Error(400, "IncorrectState", "The import task " + id + " cannot be cancelled");
                task.cancelled = true;
                task.statusMessage = "ClientError: Cancelled by user";
                // A cancelled image import shows "deleting" once before "deleted"; a snapshot
                // import goes directly to "deleted".
                if (task.kind == "image")
                    task.steps = {{"deleting", ""}, {"deleted", ""}};
                else
                    task.steps = {{"deleted", ""}};
                // The new list can be shorter than the old index, so at must be reset together
                // with steps.
                task.at = 0;
                return Xml(200, std::string("<CancelImportTaskResponse") + kNamespace + ">" +
                                    Element("requestId", "ec2import") + Element("importTaskId", id) +
                                    Element("previousState", previous) + Element("state", task.steps[0].status) +
                                    "</CancelImportTaskResponse>");
            }
        return Ec2Error(400, "InvalidConversionTaskId.Malformed", "The import task " + id + " does not exist");
    }
    if (action == "DescribeImportImageTasks")
        return describe("image", form);
    if (action == "DescribeImportSnapshotTasks")
        return describe("snapshot", form);
    return describe("export", form);
}

httpfake::Response Front::describe(const std::string& kind, const std::map<std::string, std::string>& form)
{
    // Ids that match no task of this kind are left out of the reply without an error.
    std::vector<std::string> ids = Listed(form, kind == "export" ? "ExportImageTaskId" : "ImportTaskId");
    std::string items;
    for (Task& task : m_tasks) {
        if (task.kind != kind || (!ids.empty() && std::find(ids.begin(), ids.end(), task.id) == ids.end()))
            continue;
        // A copy, since complete() may replace the steps vector and a reference into it would
        // dangle.
        Step step = task.steps[task.at];
        // The last step is shown again by each later Describe, so the empty resultId is what keeps
        // a finished task from making its result twice.
        if (step.status == "completed" && task.resultId.empty()) {
            complete(task);
            step = task.steps[task.at]; // "failed" when it could not complete
        }
        // Moves on after the step was copied, so this reply still shows the old one. With three
        // steps at goes 0, 1, 2 and then stays at 2.
        if (task.at + 1 < task.steps.size())
            ++task.at;
        std::string progress = step.progress.empty() ? "" : Element("progress", step.progress);
        std::string message = task.statusMessage.empty() ? "" : Element("statusMessage", task.statusMessage);
        if (kind == "image") {
            items += "<item>" + Element("importTaskId", task.id) + Element("status", step.status) + progress + message +
                     (step.status == "completed" ? Element("imageId", task.resultId) : "") +
                     Element("architecture", "x86_64") + "</item>";
        } else if (kind == "snapshot") {
            items += "<item>" + Element("importTaskId", task.id) + "<snapshotTaskDetail>" +
                     Element("status", step.status) + progress + message +
                     (step.status == "completed" ? Element("snapshotId", task.resultId) : "") +
                     Element("format", "VHD") + "<userBucket>" + Element("s3Bucket", task.bucket) +
                     Element("s3Key", task.key) + "</userBucket></snapshotTaskDetail></item>";
        } else {
            items += "<item>" + Element("exportImageTaskId", task.id) + Element("imageId", task.imageId) +
                     Element("status", step.status) + progress + message + "<s3ExportLocation>" +
                     Element("s3Bucket", task.bucket) + Element("s3Prefix", task.prefix) + "</s3ExportLocation></item>";
        }
    }
    std::string root = kind == "image"      ? "DescribeImportImageTasksResponse"
                       : kind == "snapshot" ? "DescribeImportSnapshotTasksResponse"
                                            : "DescribeExportImageTasksResponse";
    std::string set = kind == "image"      ? "importImageTaskSet"
                      : kind == "snapshot" ? "importSnapshotTaskSet"
                                           : "exportImageTaskSet";
    return Xml(200, "<" + root + kNamespace + ">" + Element("requestId", "ec2import") + "<" + set + ">" + items + "</" +
                        set + "></" + root + ">");
}

void Front::complete(Task& task)
{
    if (task.kind == "export") {
        std::string content = m_exportContent;
        if (!m_volumeDir.empty()) {
            std::ifstream image(m_volumeDir + "/" + task.volumeId + ".vhd", std::ios::binary);
            // The id is tested as well as the file, because an empty one would name a file called
            // just ".vhd".
            if (task.volumeId.empty() || !image) {
                task.statusMessage = "ClientError: no image of the root volume " + task.volumeId + " in " + m_volumeDir;
                // describe() reads steps[at] again after this call, so both change together: a
                // one-step list with the old index 2 would be read past its end.
                task.steps = {{"failed", ""}}, task.at = 0;
                return;
            }
            content.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
        }
        // The prefix is joined without a slash: "exports/" gives "exports/<task id>.vhd", while
        // "exports" would run into the id. S3 calls are scoped to us-east-1 whatever the task's
        // region.
        Reply put = Send(m_moto, "PUT", "/" + task.bucket + "/" + task.prefix + task.id + ".vhd",
                         {{"Authorization", Authorization("us-east-1", "s3")}}, content);
        task.resultId = put.status == 200 ? task.prefix + task.id + ".vhd" : "";
        if (task.resultId.empty())
            task.steps = {{"failed", ""}}, task.at = 0;
        return;
    }
    uint64_t size = 0;
    std::string why;
    // The footer is read again because the size found when the task was made was not kept.
    if (!isVhd(task.bucket, task.key, &size, &why))
        return;
    // EC2 volumes are sized in whole GiB, so the size is rounded up: 1 GiB plus one byte gives 2,
    // and 0 is raised to 1.
    uint64_t gib = std::max<uint64_t>(1, (size + (1ull << 30) - 1) >> 30);
    // A snapshot is made from a volume, so one is created for the purpose. Only the size is taken
    // from the VHD; its contents are not copied into moto. The zone is the region plus "a", as in
    // "us-west-2a".
    std::string volume = Between(motoQuery(task.region, "ec2",
                                           EncodeForm({{"Action", "CreateVolume"},
                                                       {"Version", "2016-11-15"},
                                                       {"AvailabilityZone", task.region + "a"},
                                                       {"Size", std::to_string(gib)}})),
                                 "<volumeId>", "</volumeId>");
    std::string snapshot = Between(motoQuery(task.region, "ec2",
                                             EncodeForm({{"Action", "CreateSnapshot"},
                                                         {"Version", "2016-11-15"},
                                                         {"VolumeId", volume},
                                                         {"Description", "Created by " + task.id}})),
                                   "<snapshotId>", "</snapshotId>");
    // The volume was only a means to the snapshot, so it is deleted, but not before the snapshot
    // has been taken from it.
    motoQuery(task.region, "ec2",
              EncodeForm({{"Action", "DeleteVolume"}, {"Version", "2016-11-15"}, {"VolumeId", volume}}));
    if (task.kind == "snapshot") {
        task.resultId = snapshot;
        return;
    }
    // EC2 wants image names unique within an account and region, which the task id provides.
    // RootDeviceName has to equal the mapping's device name, as that is what makes the snapshot
    // the root disk.
    task.resultId = Between(motoQuery(task.region, "ec2",
                                      EncodeForm({{"Action", "RegisterImage"},
                                                  {"Version", "2016-11-15"},
                                                  {"Name", task.id},
                                                  {"Architecture", "x86_64"},
                                                  {"RootDeviceName", "/dev/sda1"},
                                                  {"BlockDeviceMapping.1.DeviceName", "/dev/sda1"},
                                                  {"BlockDeviceMapping.1.Ebs.SnapshotId", snapshot}})),
                            "<imageId>", "</imageId>");
}

} // namespace ec2import

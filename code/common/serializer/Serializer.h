#pragma once
// The suite's persistent settings: one XML document addressed by dotted key
// paths such as ".channel.btr0" or "signals.message[2].name".
//
// Every component but the last names a child element (name[n]: the (n+1)-th
// child of that name; a bare name the first); a last component without index
// names an attribute of the element reached, with index the text of such a
// child. Empty components are ignored. Walking a path creates the elements
// that are missing, for reads as well as writes (remove excepted).
//
// A path that does not follow this form (an index that is not a decimal
// number, a name that is no XML name) is refused: nothing is written, a read
// gives its default, and a warning is logged.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging/Logger.h"

class TiXmlElement;

namespace tarnix::serializer {

class Serializer;

// An object that stores itself below a key path it is handed and reads
// itself back from the same paths.
class ISerializable {
public:
    virtual void serialize(std::string path, Serializer& serializer) = 0;
    virtual void deserialize(std::string path, Serializer& serializer) = 0;

protected:
    ~ISerializable() = default;
};

// (name, value) pairs with which an int is stored as its name.
using NameTable = std::vector<std::pair<std::string, int>>;

class Serializer {
public:
    // Nesting deeper than this is refused by load; it keeps the recursive
    // parser, copier and printer of the tree off the end of the stack.
    static constexpr int kMaxDepth = 1000;

    explicit Serializer(std::string rootName);
    ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // With a table, the name of its last entry with that value; a value the
    // table does not hold writes nothing.
    void store(const std::string& path, int value, const NameTable* names = nullptr);
    void store(const std::string& path, double value);
    void store(const std::string& path, bool value);
    void store(const std::string& path, const std::string& value);
    void store(const std::string& path, const char* value) { store(path, std::string(value)); }
    // Replaces every child called by the last component by one per entry.
    void store(const std::string& path, const std::vector<int>& values);
    void store(const std::string& path, const std::vector<double>& values);
    void store(const std::string& path, const std::vector<bool>& values);
    void store(const std::string& path, const std::vector<std::string>& values);
    void store(const std::string& path, ISerializable& object);

    void restore(const std::string& path, int* value, int fallback, const NameTable* names = nullptr);
    // As the int form; a number outside 0 to 255 is refused and gives the
    // fallback.
    void restore(const std::string& path, unsigned char* value, unsigned char fallback,
                 const NameTable* names = nullptr);
    void restore(const std::string& path, double* value, double fallback);
    void restore(const std::string& path, bool* value, bool fallback);
    void restore(const std::string& path, std::string* value, const std::string& fallback);
    void restore(const std::string& path, std::vector<int>* values);
    void restore(const std::string& path, std::vector<double>* values);
    void restore(const std::string& path, std::vector<bool>* values);
    void restore(const std::string& path, std::vector<std::string>* values);
    void restore(const std::string& path, ISerializable& object);

    // Child elements called by the last component below the element reached.
    unsigned int count(const std::string& path);
    // Creates nothing; true when something was addressed (see the document
    // model in docs/suite-core.md).
    bool remove(const std::string& path, bool all);
    // Keys ("row[0]", "display[0]", "row[1]") of the children of the element
    // the path names, or of the root when there is no such element.
    std::vector<std::string> getVectorOfChilds(const std::string& path);
    // The text after the last ".", or the whole path.
    static std::string getNameFromPath(const std::string& path);
    // Appends a copy of every child called by the last component below the
    // element reached in other to this document's root.
    void insert(const Serializer& other, const std::string& path);
    // The XML attributes (name, text) of the element that the whole path
    // names (the root for an empty path), in document order; none when there
    // is no such element. Creates nothing.
    std::vector<std::pair<std::string, std::string>> getAttributes(const std::string& path);
    // Appends a copy of the element that the whole path from names in other
    // as the last child of the element that the whole path to names here
    // (made along the path; the root for an empty path). Nothing when other
    // has no such element.
    void copyElement(const Serializer& other, const std::string& from, const std::string& to);

    // On success the file's root element replaces the document; otherwise
    // the document stays as it was and the result is false.
    bool load(const std::string& file);
    // Writes the document to a new file beside file and moves it into place,
    // so that a failure leaves the old file whole.
    bool save(const std::string& file);

    std::string getRootName() const { return m_RootName; }

private:
    struct Component;
    // The components of the path from offset from on; ends receives where
    // each of them ends in the path.
    bool parse(const std::string& path, std::vector<Component>& components, size_t from = 0,
               std::vector<size_t>* ends = nullptr);
    TiXmlElement* walk(const std::vector<Component>& components, bool create) const;
    // The element reached by all components but the last, and the last one.
    TiXmlElement* parent(const std::string& path, Component& last, bool create);
    // The element that every component of the path names (the root for an
    // empty path), or null.
    TiXmlElement* element(const Serializer& in, const std::string& path, bool create);
    TiXmlElement* valueElement(TiXmlElement* parent, const Component& last, bool create);
    void storeText(const std::string& path, const std::string& text);
    // The stored text and whether it was an attribute, or false when absent.
    bool restoreText(const std::string& path, std::string* text, bool* attribute);
    void storeVector(const std::string& path, const std::vector<std::string>& texts);
    std::vector<std::string> restoreVector(const std::string& path);

    // Removing elements or replacing the document forgets the last walk.
    void forgetWalk();

    logging::Logger m_Logger;
    std::unique_ptr<TiXmlElement> m_Root;
    std::string m_RootName;
    // The last path parent walked and the element that each of its
    // components but the last led to (with where that component ends in the
    // path): a path that begins with the same components walks on from
    // there, so that a tree read level by level under ever longer paths (a
    // stored filter, rows of a layout) costs the same at every level.
    struct Step {
        size_t end;
        TiXmlElement* element;
    };
    struct Walked {
        std::string path;
        std::vector<Step> steps;
    };
    Walked m_Walked;
};

} // namespace tarnix::serializer

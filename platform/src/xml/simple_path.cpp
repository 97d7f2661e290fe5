// Parsing and walking plain location paths.
#include "simple_path.h"

#include <libxml/tree.h>

#include <cstring>

#include "tree_walk.h"

namespace platform::xml {
namespace {

// Turns a restricted location path into steps and finds the nodes it selects by comparing names
// and attributes on the tree itself. Parsing consumes the expression from the front and gives a
// path only when nothing is left over. Selection settles a start node, then either descends child
// by child along the steps or visits the whole subtree and checks each candidate upwards. Either
// way one matcher serves the whole walk, and its flag becomes the result.
bool IsNameCharacter(char c)
{
    // A name ends at XPath's delimiters; what lies between is checked as a whole.
    return c != '/' && c != '[' && c != ']' && c != '@' && c != '=' && c != '"' && c != '\'' &&
           static_cast<unsigned char>(c) > ' ' && std::strchr("()|,*$!<>+:", c) == nullptr;
}

class PathParser {
public:
    explicit PathParser(std::string_view text) : text_(text) {}

    std::optional<SimplePath> Parse()
    {
        SimplePath path;
        if (text_ == "/") {
            path.fromRoot = true;
            return path;
        }
        // Longer openings are tried before their own prefixes: "/" taken first from "//a" would
        // leave "/a", which no step can start with. For the same reason ".//" comes before the
        // loop that takes "./".
        if (Take("/.//") || Take("//")) {
            path.fromRoot = path.anywhereBelow = true;
        } else if (Take("/")) {
            path.fromRoot = true;
        } else if (Take(".//")) {
            path.anywhereBelow = true;
        } else {
            for (;;) {
                if (Take("../"))
                    ++path.parents;
                else if (!Take("./"))
                    break;
            }
        }
        do {
            std::optional<SimpleStep> step = Step();
            if (!step) return std::nullopt;
            path.steps.push_back(std::move(*step));
        } while (Take("/"));
        // Whatever the steps could not take refuses the whole expression: "a[1]" stops at "[1]",
        // "p:a" at ":a" and "text()" at "()".
        if (!text_.empty()) return std::nullopt;
        return path;
    }

private:
    bool Take(std::string_view token)
    {
        if (!text_.starts_with(token)) return false;
        text_.remove_prefix(token.size());
        return true;
    }

    // An NCName as XML defines it, or nothing.
    std::optional<std::string> Name()
    {
        std::size_t length = 0;
        while (length < text_.size() && IsNameCharacter(text_[length])) ++length;
        std::string name(text_.substr(0, length));
        // Zero means valid. The scan above lets through names such as "1a" or "..", which are
        // turned down here.
        if (name.empty() || xmlValidateNCName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) != 0)
            return std::nullopt;
        text_.remove_prefix(length);
        return name;
    }

    std::optional<std::string> Literal()
    {
        if (text_.empty() || (text_[0] != '"' && text_[0] != '\'')) return std::nullopt;
        // The search is for the same quote that opened the literal, so the other kind may stand
        // inside. With '' the end is 1 and the value is empty but present, which still tests the
        // value rather than mere presence.
        std::size_t end = text_.find(text_[0], 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(1, end - 1));
        text_.remove_prefix(end + 1);
        return value;
    }

    std::optional<SimpleStep> Step()
    {
        SimpleStep step;
        if (Take("*")) {
            step.name = "*";
        } else if (std::optional<std::string> name = Name()) {
            step.name = std::move(*name);
        } else {
            return std::nullopt;
        }
        while (Take("[@")) {
            std::optional<std::string> name = Name();
            if (!name) return std::nullopt;
            SimpleStep::AttributeTest test{std::move(*name), std::nullopt};
            if (Take("=")) {
                test.value = Literal();
                if (!test.value) return std::nullopt;
            }
            if (!Take("]")) return std::nullopt;
            step.attributes.push_back(std::move(test));
        }
        return step;
    }

    std::string_view text_;
};

const char* Text(const xmlChar* text)
{
    return reinterpret_cast<const char*>(text);
}

bool IsAnyName(const SimpleStep& step)
{
    return step.name.size() == 1 && step.name[0] == '*';
}

// Most names a walk meets differ from the step's in their first character: compared inline first.
bool SameName(const char* name, const std::string& wanted)
{
    return name[0] == wanted[0] && std::strcmp(name, wanted.c_str()) == 0;
}

// Matches one step; `plain` turns false when an attribute tested for its value holds more than text.
class StepMatcher {
public:
    bool Matches(const xmlNode* node, const SimpleStep& step)
    {
        if (node->type != XML_ELEMENT_NODE) return false;
        // A plain name matches only elements in no namespace, while "*" takes elements of any
        // namespace.
        if (!IsAnyName(step) && (node->ns || !SameName(Text(node->name), step.name))) return false;
        for (const SimpleStep::AttributeTest& test : step.attributes)
            if (!HasAttribute(node, test)) return false;
        return true;
    }

    // Not reset between nodes: one such attribute met makes the whole walk undecided.
    bool plain = true;

private:
    bool HasAttribute(const xmlNode* element, const SimpleStep::AttributeTest& test)
    {
        for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
            if (attribute->ns || std::strcmp(Text(attribute->name), test.name.c_str()) != 0) continue;
            return !test.value || ValueIs(attribute, *test.value);
        }
        return false;
    }

    bool ValueIs(const xmlAttr* attribute, const std::string& value)
    {
        // The value may be split over several text nodes, so each one consumes its part: "abc"
        // against "ab" and "c" leaves "c", then nothing. A remainder at the end means the
        // attribute is shorter than the value.
        std::string_view rest(value);
        for (const xmlNode* child = attribute->children; child; child = child->next) {
            if (child->type != XML_TEXT_NODE) {
                plain = false;
                return false;
            }
            std::string_view content(child->content ? Text(child->content) : "");
            if (!rest.starts_with(content)) return false;
            rest.remove_prefix(content.size());
        }
        return rest.empty();
    }
};

class PathWalk {
public:
    PathWalk(const SimplePath& path, bool firstOnly, std::vector<xmlNode*>& found)
        : steps_(path.steps), firstOnly_(firstOnly), found_(found)
    {
    }

    // Relies on the result list being empty when the walk starts.
    bool Done() const { return firstOnly_ && !found_.empty(); }
    bool Plain() const { return matcher_.plain; }

    // The children of start that match the steps from `index` on, and so on down.
    void Children(xmlNode* start, std::size_t index)
    {
        // Recursion goes one level per step, so its depth is bounded by the path's length and not
        // by the tree's.
        for (xmlNode* child = OwnedChildren(start); child && !Done(); child = child->next) {
            if (!matcher_.Matches(child, steps_[index])) continue;
            if (index + 1 == steps_.size())
                found_.push_back(child);
            else
                Children(child, index + 1);
        }
    }

    // Every node below start that matches the last step and whose ancestors match the ones before it,
    // the first of them still below start.
    void Below(xmlNode* start)
    {
        const int levels = static_cast<int>(steps_.size());
        VisitSubtree(start, Attributes::Skip, [&](xmlNode* node, int depth) {
            // The depth test keeps the upward check below start: for "//a/b" there are two levels,
            // so a child of the document (depth 1) is passed over and its children (depth 2) are
            // the first candidates.
            if (depth >= levels && EndsPath(node)) found_.push_back(node);
            return !Done();
        });
    }

private:
    bool EndsPath(xmlNode* node)
    {
        // Runs from the last step to the first while the node climbs: for a/b the node is compared
        // with b, then its parent with a.
        for (std::size_t index = steps_.size(); index-- > 0; node = node->parent)
            if (!matcher_.Matches(node, steps_[index])) return false;
        return true;
    }

    const std::vector<SimpleStep>& steps_;
    bool firstOnly_;
    std::vector<xmlNode*>& found_;
    StepMatcher matcher_;
};

} // namespace

std::optional<SimplePath> ParseSimplePath(std::string_view expression)
{
    return PathParser(expression).Parse();
}

bool SelectSimplePath(const SimplePath& path, xmlNode* context, xmlDocPtr document, bool firstOnly,
                      std::vector<xmlNode*>& found)
{
    found.clear();
    // The cast works because libxml2 documents and nodes begin with the same fields, type,
    // children and parent among them.
    xmlNode* start = path.fromRoot ? reinterpret_cast<xmlNode*>(document) : context;
    for (int up = 0; up < path.parents; ++up) {
        // XPath's parent of a node outside the tree is the document: leave such to XPath.
        if (!start->parent) return start->type == XML_DOCUMENT_NODE;
        start = start->parent;
    }
    // The parser leaves the steps empty only for "/", which selects the document itself.
    if (path.steps.empty()) {
        found.push_back(start);
        return true;
    }
    PathWalk walk(path, firstOnly, found);
    if (path.anywhereBelow)
        walk.Below(start);
    else
        walk.Children(start, 0);
    // The list may already hold nodes when this is false; they are not the answer then.
    return walk.Plain();
}

} // namespace platform::xml

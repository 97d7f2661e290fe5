// Location paths plain enough to be walked for directly, giving what XPath gives for them without
// compiling and evaluating them.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

// One step: a name test (an element of that name in no namespace, or "*" for any element) and
// attribute tests ([@name] for presence, [@name="value"] or [@name='value'] for the value).
struct SimpleStep {
    struct AttributeTest {
        std::string name;
        std::optional<std::string> value;
    };
    std::string name;
    std::vector<AttributeTest> attributes;
};

// One of: "/"; "/" steps (children from the root); "//" steps or "/.//" steps (from anywhere in the
// document); ".//" steps (from anywhere below the context node); and relative steps after any number
// of "./" and "../". Steps are joined by "/" and hold no blanks.
struct SimplePath {
    bool fromRoot = false;
    bool anywhereBelow = false; // the first step on the descendant axis
    int parents = 0;            // leading "..", each one step up from the context node
    std::vector<SimpleStep> steps;
};

// The path when the expression is one; nullopt for any other expression.
std::optional<SimplePath> ParseSimplePath(std::string_view expression);

// The nodes the path selects from the context node, in document order; only the first when firstOnly.
// False when the tree holds what the walk does not decide as XPath does (an attribute whose value is
// not plain text, a step up from a node without a parent): evaluate the expression instead.
bool SelectSimplePath(const SimplePath& path, xmlNode* context, xmlDocPtr document, bool firstOnly,
                      std::vector<xmlNode*>& found);

} // namespace platform::xml

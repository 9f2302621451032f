// The check trace a document parse keeps, against the walks over the tree it stands in for.
#include "parser/check_trace.hpp"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "check/id_collection.hpp"
#include "check/parse.hpp"
#include "check/reference_resolver.hpp"
#include "check/traced_checks.hpp"
#include "model/document_error.hpp"
#include "parser/parser.hpp"

namespace {

struct Traced {
  std::shared_ptr<Profile::Object> root;
  bool passed = false;
  Profile::IdCollection ids;
};

// A document parse with a trace, then the checks from the trace alone.
Traced parse_traced(std::string_view text) {
  Profile::CheckTrace trace;
  std::any user_data = &trace;
  Traced traced;
  const auto result = Profile::get_parser()["Document"].parse_and_get_value(
      text.data(), text.size(), user_data, traced.root);
  EXPECT_TRUE(result.ret) << text;
  if (result.ret) traced.passed = Profile::traced_checks_pass(trace, traced.ids);
  return traced;
}

// Every id and reference name in the tree, containers included.
void names_in(const Profile::Object& object, std::vector<std::string>& names);
void names_in(const Profile::Value& value, std::vector<std::string>& names) {
  using namespace Profile;
  switch (kind_of(value)) {
    case Kind::object:
      names_in(*std::get<kind::object>(value), names);
      break;
    case Kind::list:
      for (const auto& item : std::get<kind::list>(value)->items) names_in(item, names);
      break;
    case Kind::dict:
      for (const auto& item : std::get<kind::dict>(value)->items) names_in(item.second, names);
      break;
    case Kind::reference:
      names.push_back(std::get<kind::reference>(value).name);
      break;
    case Kind::raw_expression:
      for (const auto& name : std::get<kind::raw_expression>(value).references)
        names.push_back(name);
      break;
    case Kind::string:
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
      break;
  }
}
void names_in(const Profile::Object& object, std::vector<std::string>& names) {
  if (!object.id.empty()) names.push_back(object.id);
  for (const auto& child : object.children) names_in(*child, names);
  for (const auto& attribute : object.attributes) names_in(*attribute.value, names);
}

// The table the trace gave is the one the walk makes: the same objects under
// every name, the same Value objects in the same order.
void expect_same_table(const Profile::Object& root, const Profile::IdCollection& traced,
                       const Profile::IdCollection& walked) {
  EXPECT_EQ(traced.objects.size(), walked.objects.size());
  std::vector<std::string> names;
  names_in(root, names);
  for (const auto& name : names)
    EXPECT_EQ(traced.objects.find(name), walked.objects.find(name)) << name;
  EXPECT_EQ(traced.values, walked.values);
}

// Ids in children, in attribute objects, inside lists and dicts (where the
// check walk does not look); references made before and after the ids they
// name; nodes moved into shared blocks after their chains were made.
const char* const fine_documents[] = {
    "t { }",
    "t top { }",
    "t { x: Value a { value: 1 } Value b { value: 2 } c { Value z { value: 3 } } "
    "l: [Value hidden { value: 4 }] Value d { value: 5 } }",
    "t { C a {} C b {} C c { C d {} C e { Value v { value: 1 } } } x: C f { C g {} } y: C h {} }",
    "t { x: C a { y: C b { z: C c { Value v { value: 1 } } } } Value w { value: v } }",
    "t { C a {} x: [C a {}, C b { C a {} }] y: { k: C a {}, j: [C b {}] } }",
    "t { x: [Value { }, Value v { }] y: { k: w { Value {} Profile {} } } z: [Profile { }] }",
    "t { x: later y: [deep, {k: attr}] C later { C deep {} } z: C attr {} }",
    "t { e: v * 2 + w  f: [-(v)] g: { k: [w / v] } Value v { value: 1 } q: Value w { value: 2 } }",
    "t { x: [[C { y: [b, c * 2] }]] C b {} Value c { value: 3 } }",
    "Profile p { description: \"d\" application: app.Main a { Value k { value: 1 } } v: k + 1 }",
    "t { x: [Profile { application: 1 }] Value v { value: 1 value2: v } }",
    "t { x: { k: C { a: 1 b: 2 }, j: C { a: 1 } } C { a: 1 b: { a: 1, a: 2 } } }",
    // Names of every length side by side, each read back whole.
    "t { x: [a_name_longer_than_any_short_string, ab, a] y: ab * a + a_b Value a { value: 1 } "
    "Value ab { value: 2 } q: Value a_b { value: 3 } C a_name_longer_than_any_short_string {} }",
};

TEST(CheckTrace, FineDocumentsPassWithTheWalksTable) {
  for (const char* text : fine_documents) {
    SCOPED_TRACE(text);
    const Traced traced = parse_traced(text);
    ASSERT_TRUE(traced.root);
    EXPECT_TRUE(traced.passed);
    const Profile::IdCollection walked = Profile::collect_ids(*traced.root);
    EXPECT_NO_THROW(Profile::ReferenceResolver{walked}.resolve_object(traced.root));
    expect_same_table(*traced.root, traced.ids, walked);
    // And through the whole parse.
    const auto [root, ids] = Profile::parse(text);
    expect_same_table(*root, ids, Profile::collect_ids(*root));
  }
}

// Many objects and names: past the blocks nodes are packed into, and past
// the sizes the tables start with.
TEST(CheckTrace, LargeDocumentsPassWithTheWalksTable) {
  for (int count : {2, 31, 32, 33, 700}) {
    SCOPED_TRACE(count);
    std::string text = "t {";
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      text += " Value v" + n + " { value: " + n + " } C c" + n + " { C d" + n + " {} r: v" + n +
              " } a" + n + ": C e" + n + " { s: v" + n + " * 2 } l" + n + ": [C c" + n + " {}]";
    }
    text += " }";
    const Traced traced = parse_traced(text);
    ASSERT_TRUE(traced.root);
    EXPECT_TRUE(traced.passed);
    expect_same_table(*traced.root, traced.ids, Profile::collect_ids(*traced.root));
  }
}

// Every kind of fault, in every place the walks look: the trace must not
// let one through. The walks then report it.
const char* const broken_documents[] = {
    "t { C a {} C a {} }",
    "t a { C a {} }",
    "t { C a {} x: C a {} }",
    "t { x: C b { C a {} } y: C c { z: C a {} } }",
    "t { x: C b { y: C a {} } C a {} }",
    "t { Value { value: 1 } }",
    "t { Value v { } }",
    "t { x: C { Value {} } }",
    "t { Profile { } }",
    "Profile { description: 1 application: a {} }",
    "Profile { description: \"d\" }",
    "Profile { description: \"d\" application: 1 }",
    "t { x: C { Profile { description: \"d\" } } }",
    "t { a: 1 a: 2 }",
    "t { x: { k: C { a: 1 a: 2 } } }",
    "t { x: [[C { a: 1 a: 2 }]] }",
    "t { x: nowhere }",
    "t { x: [C a {}] y: a }",
    "t { x: [C b { C a {} }] y: a }",
    "t { x: { k: [C { y: nowhere }] } }",
    "t { x: [1, [2, nowhere]] }",
    "t { C a {} x: a + 1 }",
    "t { x: [Value v { value: 1 }] y: v * 2 }",
    "t { x: [{ k: v * 2 }] }",
    "t { Value v { value: 1 } x: [v * w] }",
    // A missing name next to names it begins or ends.
    "t { x: [a, b] y: ab z: [ba] C a {} C b {} C ba {} }",
    "t { e: a * ab + b Value a { value: 1 } Value ab_ { value: 2 } Value b { value: 3 } }",
    "t { x: a_name_longer_than_any_short_strin C a_name_longer_than_any_short_string {} }",
};

TEST(CheckTrace, BrokenDocumentsAreLeftToTheWalks) {
  for (const char* text : broken_documents) {
    SCOPED_TRACE(text);
    const Traced traced = parse_traced(text);
    ASSERT_TRUE(traced.root);
    EXPECT_FALSE(traced.passed);
    EXPECT_THROW(
        {
          const Profile::IdCollection walked = Profile::collect_ids(*traced.root);
          Profile::ReferenceResolver{walked}.resolve_object(traced.root);
        },
        Profile::DocumentError);
    EXPECT_THROW(Profile::parse(text), Profile::DocumentError);
  }
}

// Documents made at random from few ids, classes and attribute names, so
// that repeats, Value and Profile objects, references and expressions meet
// in every kind of place. Where the walks find no fault the trace must pass
// with their table; where they find one it must not.
class RandomDocument {
 public:
  explicit RandomDocument(std::uint32_t seed) : random_(seed) {}

  std::string object(int depth) {
    static const char* const classes[] = {"C", "C", "C", "Value", "Profile", "D.E"};
    static const char* const names[] = {"x", "y", "value", "value", "description", "application"};
    std::string text = classes[pick(6)];
    if (pick(10) < 6) {
      text += ' ';
      text += id();
    }
    text += " {";
    const std::size_t items = pick(depth < 3 ? 5 : 2);
    for (std::size_t i = 0; i < items; ++i) {
      text += ' ';
      if (depth < 4 && pick(3) == 0) {
        text += object(depth + 1);
      } else {
        text += names[pick(6)];
        text += ": ";
        text += value(depth);
      }
    }
    return text + " }";
  }

 private:
  std::size_t pick(std::size_t n) { return random_() % n; }
  const char* id() {
    static const char* const ids[] = {"a", "b", "c", "v", "w"};
    return ids[pick(5)];
  }
  std::string value(int depth) {
    std::string text;
    switch (pick(depth > 3 ? 3 : 8)) {
      case 0:
        return pick(2) == 0 ? "1" : "\"s\"";
      case 1:
        return id();
      case 2:
        text = id();
        text += pick(2) == 0 ? " * " : " + ";
        text += pick(2) == 0 ? "2" : id();
        return text;
      case 3:
      case 4:
        text = "[";
        for (std::size_t i = 0, n = pick(4); i < n; ++i) {
          if (i != 0) text += ", ";
          text += value(depth + 1);
        }
        return text + "]";
      case 5:
        text = "{";
        for (std::size_t i = 0, n = pick(4); i < n; ++i) {
          if (i != 0) text += ", ";
          text += pick(2) == 0 ? "k: " : "\"q\": ";
          text += value(depth + 1);
        }
        return text + "}";
      default:
        return object(depth + 1);
    }
  }

  std::mt19937 random_;
};

TEST(CheckTrace, RandomDocumentsAgreeWithTheWalks) {
  int fine = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string text = RandomDocument(seed).object(0);
    SCOPED_TRACE(text);
    const Traced traced = parse_traced(text);
    ASSERT_TRUE(traced.root);
    bool walks_pass = true;
    Profile::IdCollection walked;
    try {
      walked = Profile::collect_ids(*traced.root);
      Profile::ReferenceResolver{walked}.resolve_object(traced.root);
    } catch (const Profile::DocumentError&) {
      walks_pass = false;
    }
    ASSERT_EQ(traced.passed, walks_pass);
    if (walks_pass) {
      ++fine;
      expect_same_table(*traced.root, traced.ids, walked);
    }
  }
  // The mix keeps both outcomes common, so both sides are exercised.
  EXPECT_GT(fine, 300);
  EXPECT_LT(fine, 2700);
}

// Another parse's user data is no trace: the actions note nothing into it.
TEST(CheckTrace, OtherUserDataIsLeftAlone) {
  std::any user_data = 42;
  std::shared_ptr<Profile::Object> root;
  const std::string text = "t { C a {} x: [C b {}] y: a }";
  ASSERT_TRUE(Profile::get_parser()["Document"]
                  .parse_and_get_value(text.data(), text.size(), user_data, root)
                  .ret);
  EXPECT_EQ(std::any_cast<int>(user_data), 42);
  EXPECT_EQ(root->children.size(), 1u);
}

}  // namespace

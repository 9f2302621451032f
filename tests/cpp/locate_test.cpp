// Profile::locate: a Place, a node of the tree, found again in the text by a second parse.
#include "check/locate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/parse.hpp"
#include "model/document_error.hpp"

namespace {

// Keeps just the tree, the first element of what parse returns, and drops the rest. Callers must
// hold the returned pointer while they use references or places taken from its nodes.
std::shared_ptr<Profile::Object> parse_root(std::string_view text) {
  return std::get<0>(Profile::parse(text));
}

TEST(Locate, FindsEachPartOfItsNode) {
  const std::string text =
      "r {\n"
      "  Value w { value: 1 }\n"
      "  c id { name: 2 }\n"
      "  x: [w, {k: 2 * w + w}]\n"
      "}";
  const auto root = parse_root(text);
  // Children and attributes are indexed separately: Value w is children[0], so c is children[1],
  // while x is attributes[0] although it is written last.
  const Profile::Object& child = *root->children[1];
  const Profile::Value& list = *root->attributes[0].value;
  const auto& items = std::get<Profile::kind::list>(list)->items;
  // The dict's one value, 2 * w + w, which the parse leaves as a raw expression.
  const Profile::Value& in_dict = std::get<Profile::kind::dict>(items[1])->items[0].second;
  struct Case {
    const char* name;
    Profile::Place place;
    std::size_t offset;
  };
  // Each search text is long enough that its first hit is the wanted spot: "w, {" passes over the
  // w of "Value w {", and "w + w" starts at the first of the two uses. With an empty name, the
  // expected offset is the expression's start, its 2.
  const std::vector<Case> cases = {
      {"class-name", Profile::Place::class_name_of(child), text.find("c id")},
      {"id", Profile::Place::id_of(child), text.find("id {")},
      {"attribute-name", Profile::Place::name_of(child.attributes[0]), text.find("name:")},
      {"reference-by-value", Profile::Place::identifier_in(items[0], "w"), text.find("w, {")},
      {"reference-by-alternative",
       Profile::Place::identifier_of(std::get<Profile::kind::reference>(items[0])),
       text.find("w, {")},
      {"first-use-in-an-expression",
       Profile::Place::identifier_in(std::get<Profile::kind::raw_expression>(in_dict), "w"),
       text.find("w + w")},
      {"expression-without-a-name", Profile::Place::identifier_in(in_dict, ""), text.find("2 * w")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Profile::locate(text, *root, c.place), c.offset);
  }
}

TEST(Locate, NamesNothingOutsideItsTree) {
  const std::string text = "r { Value w { value: 1 } }";
  const auto root = parse_root(text);
  const auto other = parse_root(text);
  // The two trees come from the same text, so equal content is not enough: the node must belong to
  // the tree passed in.
  EXPECT_EQ(Profile::locate(text, *root, Profile::Place::class_name_of(*other->children[0])),
            std::nullopt);
  EXPECT_EQ(Profile::locate(text, *root, Profile::Place{}), std::nullopt);
  EXPECT_EQ(Profile::locate(text, *root, Profile::Place::identifier_named("w")), std::nullopt);
}

TEST(Locate, FillsTheLocationOfAnErrorOnce) {
  const std::string text = "r {\n  x: 1\n  c { y: 2 }\n}";
  const auto root = parse_root(text);
  Profile::DocumentError error("m", Profile::Place::name_of(root->children[0]->attributes[0]));
  Profile::locate(error, text, *root);
  ASSERT_TRUE(error.location);
  EXPECT_EQ(error.location->offset, text.find("y:"));
  EXPECT_EQ(error.location->line, 3u);
  EXPECT_EQ(error.location->column, 7u);
  error.location->line = 99;  // already known: left alone
  Profile::locate(error, text, *root);
  EXPECT_EQ(error.location->line, 99u);
}

TEST(DocumentErrorMessage, IsWholePastANul) {
  try {
    // The explicit length carries the NUL into the view; without it the text would end after T.
    Profile::parse(std::string_view("T\0{}", 4));
    FAIL() << "parsed";
  } catch (const Profile::DocumentError& error) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL in the expected text, whereas what() is compared
    // as a C string and so ends there.
    EXPECT_EQ(error.message, "1:2 syntax error, unexpected '\0', expecting '{'.()\n"s);
    EXPECT_EQ(error.msg, "syntax error, unexpected '\0', expecting '{'."s);
    EXPECT_STREQ(error.what(), "1:2 syntax error, unexpected '");
    ASSERT_TRUE(error.location);
    EXPECT_EQ(error.location->offset, 1u);
  }
}

}  // namespace

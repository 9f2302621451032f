// The tree that Profile::parse builds, seen from C++: kinds, references, lookups, lifetime.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "check/parse.hpp"
#include "model/node_arena.hpp"
#include "model/value_parts.hpp"
#include "parser/parser.hpp"

namespace {

using Profile::kind::boolean;
using Profile::kind::dict;
using Profile::kind::floating;
using Profile::kind::integer;
using Profile::kind::list;
using Profile::kind::object;
using Profile::kind::raw_expression;
using Profile::kind::reference;
using Profile::kind::string;

std::shared_ptr<Profile::Object> parse_root(std::string_view text) {
  return std::get<0>(Profile::parse(text));
}

TEST(DocumentTree, ValuesHaveTheirKinds) {
  struct Case {
    const char* value;
    std::size_t kind;
  };
  const std::vector<Case> cases = {
      {"a.b {}", object},     {"a.b id { x: 1 }", object},
      {"{}", dict},           {"{k: 1}", dict},
      {"[]", list},           {"[1, 2]", list},
      {"\"s\"", string},      {"true", boolean},
      {"false", boolean},     {"42", integer},
      {"2 * 3", integer},     {"-(2 + 3)", integer},
      {"1.5", floating},      {"1 / 2", floating},
      {"1e3", floating},      {"r", reference},
      {"(r)", reference},     {"+r", reference},
      {"-r", raw_expression}, {"r + 1", raw_expression},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto root = parse_root(std::string("t { Value r { value: 1 } x: ") + c.value + " }");
    ASSERT_EQ(root->attributes.size(), 1u);
    EXPECT_EQ(root->attributes[0].value->index(), c.kind);
  }
}

TEST(DocumentTree, AValueMovedByItsPartsIsTheValueItWas) {
  // Each kind, with strings long enough to own memory, moved into a new
  // Value as the alternative it holds: the kind and contents arrive whole.
  const std::string long_text(40, 'x');
  std::vector<Profile::Value> values;
  values.emplace_back(std::in_place_index<object>, std::make_shared<Profile::Object>("C", "id"));
  values.emplace_back(std::in_place_index<dict>, std::make_shared<Profile::Dict>());
  values.emplace_back(std::in_place_index<list>, std::make_shared<Profile::List>());
  values.emplace_back(std::in_place_index<string>, long_text);
  values.emplace_back(std::in_place_index<boolean>, true);
  values.emplace_back(std::in_place_index<integer>, -7);
  values.emplace_back(std::in_place_index<floating>, 2.5);
  values.emplace_back(std::in_place_index<reference>, Profile::Reference{long_text});
  values.emplace_back(std::in_place_index<raw_expression>,
                      Profile::RawExpression{long_text, {"a", "b"}});
  ASSERT_EQ(values.size(), std::variant_size_v<Profile::Value>);
  for (std::size_t k = 0; k < values.size(); ++k) {
    SCOPED_TRACE(k);
    Profile::Value original = values[k];
    const Profile::Value moved = Profile::with_moved_parts(values[k], [](auto&&... parts) {
      return Profile::Value(std::forward<decltype(parts)>(parts)...);
    });
    ASSERT_EQ(moved.index(), k);
    switch (Profile::kind_of(moved)) {
      case Profile::Kind::object:
        EXPECT_EQ(std::get<object>(moved), std::get<object>(original));
        break;
      case Profile::Kind::dict:
        EXPECT_EQ(std::get<dict>(moved), std::get<dict>(original));
        break;
      case Profile::Kind::list:
        EXPECT_EQ(std::get<list>(moved), std::get<list>(original));
        break;
      case Profile::Kind::string:
        EXPECT_EQ(std::get<string>(moved), long_text);
        break;
      case Profile::Kind::boolean:
        EXPECT_TRUE(std::get<boolean>(moved));
        break;
      case Profile::Kind::integer:
        EXPECT_EQ(std::get<integer>(moved), -7);
        break;
      case Profile::Kind::floating:
        EXPECT_EQ(std::get<floating>(moved), 2.5);
        break;
      case Profile::Kind::reference:
        EXPECT_EQ(std::get<reference>(moved).name, long_text);
        break;
      case Profile::Kind::raw_expression:
        EXPECT_EQ(std::get<raw_expression>(moved).text, long_text);
        EXPECT_TRUE(std::get<raw_expression>(moved).references ==
                    std::get<raw_expression>(original).references);
        break;
    }
  }
}

TEST(DocumentTree, RawExpressionsKeepTextAndEachNameOnce) {
  struct Case {
    const char* value;
    std::unordered_set<std::string> references;
  };
  const std::vector<Case> cases = {
      {"-r", {"r"}},
      {"r * s + r", {"r", "s"}},
      {"r + 2 * 3", {"r"}},
      {"(r - s) / (s * 2)", {"r", "s"}},
      {"r +  // note\n  1", {"r"}},
  };
  const std::string values = "Value r { value: 1 } Value s { value: 2 }";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto root = parse_root("t { " + values + " x: " + c.value + " }");
    const auto& value = *root->attributes[0].value;
    ASSERT_EQ(value.index(), raw_expression);
    EXPECT_EQ(std::get<raw_expression>(value).text, c.value);
    EXPECT_EQ(std::get<raw_expression>(value).references, c.references);
  }
}

TEST(DocumentTree, AttributesAndChildrenAreKeptApartInOrder) {
  const auto root = parse_root("top { b: 1 c.d {} a: 2 e.f {} }");
  ASSERT_EQ(root->attributes.size(), 2u);
  EXPECT_EQ(root->attributes[0].name, "b");
  EXPECT_EQ(root->attributes[1].name, "a");
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0]->class_name, "c.d");
  EXPECT_EQ(root->children[1]->class_name, "e.f");
  EXPECT_EQ(root->id, "");
}

TEST(DocumentTree, DictKeepsRepeatedKeysInOrder) {
  const auto root = parse_root("t { x: {\"k\": 1, k: 2} }");
  const auto& items = std::get<dict>(*root->attributes[0].value)->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "k");
  EXPECT_EQ(std::get<integer>(items[0].second), 1);
  EXPECT_EQ(items[1].first, "k");
  EXPECT_EQ(std::get<integer>(items[1].second), 2);
}

TEST(DocumentTree, FindAttributeReturnsTheFirst) {
  // Duplicate names are refused by the resolution walk, so build the object by hand.
  const auto root = parse_root("t { v: 1 w: 2 }");
  root->attributes[1].name = "v";
  const Profile::Attribute* found = root->find_attribute("v");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &root->attributes[0]);
  EXPECT_EQ(root->find_attribute("V"), nullptr);
}

TEST(DocumentTree, IdTableListsVisitedObjects) {
  const auto [root, ids] =
      Profile::parse("t top { Value v { value: 3 } a.b mid { } x: c inner {} y: [d hidden {}] }");
  EXPECT_EQ(ids.objects.size(), 4u);
  for (const char* id : {"top", "v", "mid", "inner"}) EXPECT_EQ(ids.objects.count(id), 1u) << id;
  EXPECT_EQ(ids.objects.at("mid"), root->children[1].get());
  ASSERT_EQ(ids.values.size(), 1u);
  EXPECT_EQ(ids.values[0].first, "v");
  EXPECT_EQ(ids.values[0].second, &root->children[0]->attributes[0]);
}

// Value objects are listed as the walk meets them: an object, its children,
// then the objects its attributes hold; those in lists are not listed.
TEST(DocumentTree, ValueTableFollowsTheWalk) {
  const auto [root, ids] = Profile::parse(
      "t { x: Value a { value: 1 } Value b { value: 2 } c { Value z { value: 3 } } "
      "l: [Value hidden { value: 4 }] Value d { value: 5 } }");
  std::vector<std::string_view> order;
  for (const auto& [id, attribute] : ids.values) {
    order.push_back(id);
    EXPECT_EQ(attribute->name, "value");
  }
  EXPECT_EQ(order, (std::vector<std::string_view>{"b", "z", "d", "a"}));
}

// The table grows several times on the way; every id stays found, a repeat
// is refused without a change, and ids that differ by one byte or by length
// are told apart.
TEST(DocumentTree, IdTableFindsEveryIdAfterGrowing) {
  std::string text = "t { ";
  for (int i = 0; i < 300; ++i) text += "C id" + std::to_string(i) + " { } ";
  text += "}";
  const auto [root, ids] = Profile::parse(text);
  ASSERT_EQ(ids.objects.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    const std::string id = "id" + std::to_string(i);
    EXPECT_EQ(ids.objects.find(id), root->children[static_cast<std::size_t>(i)].get()) << id;
  }
  for (const char* missing : {"id300", "id", "id00", "Id1", ""})
    EXPECT_EQ(ids.objects.find(missing), nullptr) << missing;
  EXPECT_THROW(ids.objects.at("id300"), std::out_of_range);

  Profile::ObjectTable table = ids.objects;
  Profile::Object twin;
  twin.id = "id7";
  EXPECT_FALSE(table.insert(twin));
  EXPECT_EQ(table.size(), 300u);
  EXPECT_EQ(table.find("id7"), root->children[7].get());
  EXPECT_EQ(Profile::ObjectTable().find("id7"), nullptr);
}

TEST(DocumentTree, SurvivesTheText) {
  auto text = std::make_unique<std::string>(
      "Profile p { description: \"d\" application: app.Main a { v: k * 2 } Value k { value: 1 } }");
  auto [root, ids] = Profile::parse(*text);
  text->assign(text->size(), '#');
  text.reset();
  EXPECT_EQ(root->class_name, "Profile");
  EXPECT_EQ(std::get<string>(*root->attributes[0].value), "d");
  const auto& application = std::get<object>(*root->attributes[1].value);
  EXPECT_EQ(application->class_name, "app.Main");
  EXPECT_EQ(std::get<raw_expression>(*application->attributes[0].value).text, "k * 2");
  EXPECT_EQ(ids.objects.count("a"), 1u);
  ASSERT_EQ(ids.values.size(), 1u);
  EXPECT_EQ(ids.values[0].first, "k");
}

// An object's attribute values, and its children, may share one allocation:
// any pointer into the tree keeps what it points to alive on its own, for
// one node or many, after the root and every sibling are gone.
TEST(DocumentTree, NodesOutliveTheRootOneByOne) {
  for (int attributes : {1, 2, 3, 33, 40}) {
    std::string text = "r {";
    for (int i = 0; i < attributes; ++i)
      text += " a" + std::to_string(i) + ": \"value " + std::to_string(i) + " of a long string\"";
    for (int i = 0; i < attributes; ++i)
      text += " c.C c" + std::to_string(i) + " { x: [" + std::to_string(i) + "] y: 2 }";
    text += " }";
    auto root = parse_root(text);
    ASSERT_EQ(root->attributes.size(), static_cast<std::size_t>(attributes));
    ASSERT_EQ(root->children.size(), static_cast<std::size_t>(attributes));
    const std::shared_ptr<Profile::Value> last_value = root->attributes.back().value;
    const std::shared_ptr<Profile::Object> last_child = root->children.back();
    const std::shared_ptr<Profile::Value> childs_value = last_child->attributes[0].value;
    root.reset();
    const std::string n = std::to_string(attributes - 1);
    EXPECT_EQ(std::get<string>(*last_value), "value " + n + " of a long string");
    EXPECT_EQ(last_child->id, "c" + n);
    EXPECT_EQ(std::get<integer>(std::get<list>(*childs_value)->items[0]), attributes - 1);
    EXPECT_EQ(std::get<integer>(*last_child->attributes[1].value), 2);
  }
}

// Objects among a list's elements or a dict's values may share one
// allocation too: each stays alive, and keeps its values, on its own.
TEST(DocumentTree, ObjectsInListsAndDictsOutliveTheirContainer) {
  for (int objects : {1, 2, 3, 32, 33}) {
    std::string elements;
    std::string entries;
    for (int i = 0; i < objects; ++i) {
      const std::string body = " o" + std::to_string(i) + " { x: \"text " + std::to_string(i) +
                               " of a long string\" y: [" + std::to_string(i) + "] }, 7,";
      elements += " C" + body;
      entries += " k" + std::to_string(i) + ": C" + body.substr(0, body.size() - 3);
    }
    auto root = parse_root("r { l: [" + elements + " 8] d: {" + entries + " j: 9} }");
    auto& items = std::get<list>(*root->attributes[0].value)->items;
    auto& pairs = std::get<dict>(*root->attributes[1].value)->items;
    ASSERT_EQ(items.size(), static_cast<std::size_t>(2 * objects + 1));
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(objects + 1));
    const auto from_list = std::get<object>(items[static_cast<std::size_t>(2 * objects - 2)]);
    const auto from_dict = std::get<object>(pairs[static_cast<std::size_t>(objects - 1)].second);
    EXPECT_EQ(std::get<integer>(items.back()), 8);
    EXPECT_EQ(std::get<integer>(pairs.back().second), 9);
    root.reset();
    const std::string n = std::to_string(objects - 1);
    for (const auto& found : {from_list, from_dict}) {
      EXPECT_EQ(found->id, "o" + n);
      EXPECT_EQ(std::get<string>(*found->attributes[0].value), "text " + n + " of a long string");
      EXPECT_EQ(std::get<integer>(std::get<list>(*found->attributes[1].value)->items[0]),
                objects - 1);
    }
  }
}

// A list or dict of a few items shares one allocation with its items: an
// inner one kept alone stays whole after the root and the container around
// it are gone, and its items can still be copied, moved out, added to.
TEST(DocumentTree, ListsAndDictsKeepTheirItemsAlone) {
  for (int size : {0, 1, 2, 3, 32, 33, 40}) {
    SCOPED_TRACE(size);
    std::string elements;
    std::string entries;
    for (int i = 0; i < size; ++i) {
      const std::string text = "\"item " + std::to_string(i) + " of a long string\"";
      elements += text + ", ";
      entries += "k" + std::to_string(i) + ": " + text + ", ";
    }
    auto root = parse_root("r { x: [[" + elements + "], {" + entries + "}] y: 1 }");
    auto& outer = std::get<list>(*root->attributes[0].value)->items;
    ASSERT_EQ(outer.size(), 2u);
    std::shared_ptr<Profile::List> inner_list = std::get<list>(outer[0]);
    std::shared_ptr<Profile::Dict> inner_dict = std::get<dict>(outer[1]);
    root.reset();
    ASSERT_EQ(inner_list->items.size(), static_cast<std::size_t>(size));
    ASSERT_EQ(inner_dict->items.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
      const std::string text = "item " + std::to_string(i) + " of a long string";
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(std::get<string>(inner_list->items[at]), text);
      EXPECT_EQ(inner_dict->items[at].first, "k" + std::to_string(i));
      EXPECT_EQ(std::get<string>(inner_dict->items[at].second), text);
    }
    // A copy has storage of its own, and so has a node moved out of its
    // block: each outlives the node it came from.
    Profile::List copied_list = *inner_list;
    Profile::Dict copied_dict = *inner_dict;
    Profile::List moved_list(std::move(*inner_list));
    Profile::Dict moved_dict(std::move(*inner_dict));
    inner_list.reset();
    inner_dict.reset();
    const std::string last = "item " + std::to_string(size - 1) + " of a long string";
    for (auto* items : {&copied_list.items, &moved_list.items}) {
      ASSERT_EQ(items->size(), static_cast<std::size_t>(size));
      if (size > 0) {
        EXPECT_EQ(std::get<string>(items->back()), last);
      }
    }
    for (auto* items : {&copied_dict.items, &moved_dict.items}) {
      ASSERT_EQ(items->size(), static_cast<std::size_t>(size));
      if (size > 0) {
        EXPECT_EQ(std::get<string>(items->back().second), last);
      }
    }
  }
}

// A parsed list grows past the room it was made with as any vector does.
TEST(DocumentTree, ParsedListsGrowOutOfTheirRoom) {
  auto root = parse_root("r { x: [\"a long string, longer than any short one\", 2] }");
  auto parsed = std::get<list>(*root->attributes[0].value);
  root.reset();
  for (int i = 0; i < 100; ++i) parsed->items.emplace_back(std::in_place_index<integer>, i);
  ASSERT_EQ(parsed->items.size(), 102u);
  EXPECT_EQ(std::get<string>(parsed->items[0]), "a long string, longer than any short one");
  EXPECT_EQ(std::get<integer>(parsed->items[1]), 2);
  EXPECT_EQ(std::get<integer>(parsed->items.back()), 99);
  parsed->items.clear();
  parsed->items.shrink_to_fit();
  EXPECT_TRUE(parsed->items.empty());
}

// Objects made after siblings were packed (moved into one block, their old
// nodes freed): each comes out whole, with short names and long ones, whether
// the parse before it ended well or failed after packing, and each outlives the root.
TEST(DocumentTree, ObjectsMadeAfterPackingAreWhole) {
  const std::string long_class = "a.class.name.longer.than.a.short.string";
  const std::string long_id = "an_id_longer_than_a_short_string";
  std::string text = "r {";
  for (int group = 0; group < 40; ++group) {
    const std::string g = std::to_string(group);
    text += " P p" + g + " { C c" + g + "a { x: " + g + " } C c" + g + "b { x: \"" + g +
            " of a long string\" } l: [L { y: 1 }, L { y: 2 }, L { y: 3 }] }";
    text += group % 2 == 0 ? " Q q" + g + " { z: [" + g + "] }"
                           : " " + long_class + " " + long_id + g + " { z: [" + g + "] }";
  }
  text += " }";
  for (const bool after_failure : {false, true}) {
    SCOPED_TRACE(after_failure);
    if (after_failure) {
      // An integer literal out of range is refused by an action, after the packing.
      EXPECT_ANY_THROW(
          parse_root("r { P p { C a { x: 1 } C b { x: 2 } } Q q { z: 1 } x: 9999999999 }"));
    }
    auto root = parse_root(text);
    ASSERT_EQ(root->children.size(), 80u);
    const std::shared_ptr<Profile::Object> last = root->children.back();
    const std::shared_ptr<Profile::Object> last_child = root->children[78]->children[1];
    for (int group = 0; group < 40; ++group) {
      const std::string g = std::to_string(group);
      const auto& p = *root->children[static_cast<std::size_t>(2 * group)];
      EXPECT_EQ(p.class_name, "P");
      EXPECT_EQ(p.id, "p" + g);
      ASSERT_EQ(p.children.size(), 2u);
      EXPECT_EQ(p.children[0]->id, "c" + g + "a");
      EXPECT_EQ(std::get<integer>(*p.children[0]->attributes[0].value), group);
      EXPECT_EQ(p.children[1]->id, "c" + g + "b");
      EXPECT_EQ(std::get<string>(*p.children[1]->attributes[0].value), g + " of a long string");
      const auto& elements = std::get<list>(*p.attributes[0].value)->items;
      ASSERT_EQ(elements.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        const auto& element = *std::get<object>(elements[i]);
        EXPECT_EQ(element.class_name, "L");
        EXPECT_TRUE(element.id.empty());
        EXPECT_TRUE(element.children.empty());
        ASSERT_EQ(element.attributes.size(), 1u);
        EXPECT_EQ(std::get<integer>(*element.attributes[0].value), static_cast<int>(i) + 1);
      }
      const auto& q = *root->children[static_cast<std::size_t>(2 * group + 1)];
      EXPECT_EQ(q.class_name, group % 2 == 0 ? "Q" : long_class);
      EXPECT_EQ(q.id, group % 2 == 0 ? "q" + g : long_id + g);
      EXPECT_TRUE(q.children.empty());
      ASSERT_EQ(q.attributes.size(), 1u);
      EXPECT_EQ(std::get<integer>(std::get<list>(*q.attributes[0].value)->items[0]), group);
    }
    root.reset();
    EXPECT_EQ(last->id, long_id + "39");
    EXPECT_EQ(last_child->id, "c39b");
    EXPECT_EQ(std::get<string>(*last_child->attributes[0].value), "39 of a long string");
  }
}

// A parse cuts the whole tree from one arena, which goes with the last node
// anyone keeps: the root, or a child kept after it.
TEST(DocumentTree, TreeGoesWithItsLastNode) {
  const std::size_t before = Profile::NodeArena::arenas_alive();
  auto root = parse_root(
      "r { l: [1, C { x: 1 }] d: {k: C c { y: 2 }} C kept { z: \"a string longer than a short "
      "one\" } }");
  const Profile::NodeArena* arena = root->children.get_allocator().arena();
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(root->attributes.get_allocator().arena(), arena);
  EXPECT_EQ(std::get<list>(*root->attributes[0].value)->items.get_allocator().arena(), arena);
  EXPECT_EQ(std::get<dict>(*root->attributes[1].value)->items.get_allocator().arena(), arena);
  EXPECT_EQ(Profile::NodeArena::arenas_alive(), before + 1);
  std::shared_ptr<Profile::Object> kept = root->children[0];
  root.reset();
  EXPECT_EQ(Profile::NodeArena::arenas_alive(), before + 1);
  EXPECT_EQ(kept->id, "kept");
  EXPECT_EQ(std::get<string>(*kept->attributes[0].value), "a string longer than a short one");
  kept.reset();
  EXPECT_EQ(Profile::NodeArena::arenas_alive(), before);
}

// Whatever the parse made before it failed goes with its arena.
TEST(DocumentTree, FailedParsesLeaveNoArena) {
  const std::vector<std::string> texts = {
      "r { C c { x: [1, {k: D {}}] } y: [1, 2 }",       // syntax error after nodes were made
      "r { C c { x: 1 } D d { y: 2 } z: 9999999999 }",  // an action refuses a literal
      "r { C a { x: 1 } C a { y: 2 } }",                // a check fails on the made tree
      "r { x: " + std::string(300, '[') + std::string(300, ']') + " }",  // nested too deep
  };
  const std::size_t before = Profile::NodeArena::arenas_alive();
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_ANY_THROW(parse_root(text));
    EXPECT_EQ(Profile::NodeArena::arenas_alive(), before);
  }
}

// A node moved out of the tree takes its lists' storage with it; an empty
// list has none, and grows on the heap once the tree is gone.
TEST(DocumentTree, EmptyListsMovedOutOfTheTreeGrowOnTheHeap) {
  auto root = parse_root("r { l: [] d: {} C c {} }");
  Profile::List list(std::move(*std::get<Profile::kind::list>(*root->attributes[0].value)));
  Profile::Dict dict(std::move(*std::get<Profile::kind::dict>(*root->attributes[1].value)));
  Profile::Object object(std::move(*root->children[0]));
  root.reset();
  EXPECT_EQ(list.items.get_allocator().arena(), nullptr);
  EXPECT_EQ(dict.items.get_allocator().arena(), nullptr);
  EXPECT_EQ(object.children.get_allocator().arena(), nullptr);
  list.items.emplace_back(std::in_place_index<integer>, 1);
  dict.items.emplace_back("k", Profile::Value(std::in_place_index<integer>, 2));
  object.children.push_back(std::make_shared<Profile::Object>("C", "d"));
  EXPECT_EQ(std::get<integer>(list.items[0]), 1);
  EXPECT_EQ(std::get<integer>(dict.items[0].second), 2);
  EXPECT_EQ(object.children[0]->id, "d");
}

// The same for an empty container moved out of the tree on its own, not in
// its node: it holds nothing of the arena, which goes with the tree.
TEST(DocumentTree, EmptyContainersMovedOutAloneGrowOnTheHeap) {
  auto root = parse_root("r { l: [] d: {} C c {} }");
  auto list = std::move(std::get<Profile::kind::list>(*root->attributes[0].value)->items);
  auto dict = std::move(std::get<Profile::kind::dict>(*root->attributes[1].value)->items);
  auto children = std::move(root->children[0]->children);
  auto attributes = std::move(root->children[0]->attributes);
  const std::size_t arenas = Profile::NodeArena::arenas_alive();
  root.reset();
  EXPECT_EQ(Profile::NodeArena::arenas_alive(), arenas - 1);
  list.emplace_back(std::in_place_index<integer>, 1);
  dict.emplace_back("k", Profile::Value(std::in_place_index<integer>, 2));
  children.push_back(std::make_shared<Profile::Object>("C", "d"));
  attributes.emplace_back("a", std::make_shared<Profile::Value>(std::in_place_index<integer>, 3));
  EXPECT_EQ(std::get<integer>(list[0]), 1);
  EXPECT_EQ(std::get<integer>(dict[0].second), 2);
  EXPECT_EQ(children[0]->id, "d");
  EXPECT_EQ(std::get<integer>(*attributes[0].value), 3);
}

TEST(SharedParser, IsBuiltOnce) {
  const peg::parser& first = Profile::get_parser();
  const peg::parser& second = Profile::get_parser();
  EXPECT_EQ(&first, &second);
  const auto parser = Profile::create_parser();
  EXPECT_TRUE(static_cast<bool>(parser));
}

// The actions empty a slot whose Value was moved out without the Value's
// destructor: that holds only while a moved-from Value of every kind owns
// nothing, its pointers null and its strings empty in their own bytes.
TEST(DocumentTree, MovedFromValuesOwnNothing) {
  const std::string long_text(100, 'x');  // beyond any short-string buffer
  std::vector<Profile::Value> values;
  values.emplace_back(std::in_place_index<object>, std::make_shared<Profile::Object>());
  values.emplace_back(std::in_place_index<dict>, std::make_shared<Profile::Dict>());
  values.emplace_back(std::in_place_index<list>, std::make_shared<Profile::List>());
  values.emplace_back(std::in_place_index<string>, long_text);
  values.emplace_back(std::in_place_index<reference>, Profile::Reference{long_text});
  Profile::RawExpression raw{long_text, {}};
  raw.references.insert(long_text);
  raw.references.insert("b");
  values.emplace_back(std::in_place_index<raw_expression>, std::move(raw));
  const auto in_itself = [](const Profile::Value& value, const std::string& text) {
    const auto* first = reinterpret_cast<const char*>(&value);
    return text.empty() && text.data() >= first && text.data() < first + sizeof(value);
  };
  for (auto& value : values) {
    SCOPED_TRACE(value.index());
    Profile::Value moved(std::move(value));
    ASSERT_EQ(value.index(), moved.index());
    switch (Profile::kind_of(value)) {
      case Profile::Kind::object:
        EXPECT_EQ(std::get<object>(value), nullptr);
        break;
      case Profile::Kind::dict:
        EXPECT_EQ(std::get<dict>(value), nullptr);
        break;
      case Profile::Kind::list:
        EXPECT_EQ(std::get<list>(value), nullptr);
        break;
      case Profile::Kind::string:
        EXPECT_TRUE(in_itself(value, std::get<string>(value)));
        break;
      case Profile::Kind::reference:
        EXPECT_TRUE(in_itself(value, std::get<reference>(value).name));
        break;
      case Profile::Kind::raw_expression:
        EXPECT_TRUE(in_itself(value, std::get<raw_expression>(value).text));
        EXPECT_TRUE(std::get<raw_expression>(value).references.empty());
        break;
      case Profile::Kind::boolean:
      case Profile::Kind::integer:
      case Profile::Kind::floating:
        break;
    }
  }
}

}  // namespace

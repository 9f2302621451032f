// The grammar text of the profile language, kept alone so it can be read as a whole.
#include "parser/profile_grammar.hpp"

namespace Profile {

// The text is the language's definition: every byte counts, including the
// leading line feed and the alignment blanks.
const std::string_view profile_grammar = R"grammar(
Document    <- S? Object S? EndOfFile
~EndOfLine  <- '\r\n' / '\n' / '\r'
~EndOfFile  <- !'.'
~Comment    <- ('#' / '//') (!EndOfLine .)* &EndOfLine
~Whitespace <- [ \t]+
~S          <- (Whitespace / Comment / EndOfLine)+

# Basic types
Identifier  <- [a-zA-Z_][a-zA-Z_0-9]*
Reference   <- Identifier
String      <- ["] (!["].)* ["]
Boolean     <- 'false' / 'true'
Unsigned    <- [0-9]+
Sign        <- [-+]
Integer     <- Sign? Unsigned
FloatDot    <- (Integer '.' Unsigned?) / (Sign? Unsigned? '.' Unsigned)
FloatExp    <- (FloatDot / Integer) [eE] (FloatDot / Integer)
Float       <- FloatExp / FloatDot

# Expressions (References, Numbers, Operations)
MulOp       <- [*/]
SumOp       <- [-+]
Operand     <- Reference / Float / Integer
Factor      <- Sign? S? Operand / Sign? S? '(' S? Sum S? ')'
Product     <- Factor  (S? MulOp S? Factor )*
Sum         <- Product (S? SumOp S? Product)*
Expr        <- Sum

# Container types
List        <- '[' S? (Value (S? ',' S? Value)* S? ','?)? S? ']'
KeyVal      <- (Identifier / String) S? ':' S? Value
Dict        <- '{' S? (KeyVal (S? ',' S? KeyVal)* S? ','?)? S? '}'
Value       <- Object / Dict / List / String / Boolean / Expr

# Object type
ClassName   <- Identifier ('.' Identifier)*
AttrValue   <- Value
Attribute   <- Identifier S? ':' S? AttrValue
ObjectHead  <- ClassName (S Identifier)?
ObjectItem  <- Object / Attribute
Object      <- ObjectHead S? '{' S? ObjectItem? (S ObjectItem)* S? '}'
)grammar";

}  // namespace Profile

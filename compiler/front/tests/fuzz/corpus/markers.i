# 1 "main.idl"
// Main file notice
# 1 "inc.idl"
/* Included
 * notice */
interface Inc { void f(); };
# 3 "main.idl"
#pragma foo bar baz
#pragma veqemittypes on
interface Main : Inc { };

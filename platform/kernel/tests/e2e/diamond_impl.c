/* The diamond's classes: their attribute procedures are the binding's. */
#define VEQ_Module_diamond_Source
#include "diamond.ih"

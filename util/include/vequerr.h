/*
 * The codes that the utility library's classes hand to VEQError (with
 * their source unit and line) when a caller asks for something they cannot
 * do; the method then answers as its declaration says (NULL, FALSE, 0) and
 * changes nothing. Valid C99 and C++; carries no functions.
 */
#ifndef VEQUERR_H
#define VEQUERR_H

/* VEQBuf: an item index outside the buffer (get, overwrite, insert). */
#define VEQUERROR_BadIndex 20019
/* VEQBuf: a deletion with no item at the index. */
#define VEQUERROR_NothingToDelete 20029
/* VEQBuf: veqbfInit asked for items of fewer than one byte; the buffer
   keeps the item size of veqInit. */
#define VEQUERROR_BadItemSize 20900
/* VEQUTId, VEQUTStringId: an operation that a derived class must provide. */
#define VEQUERROR_NotImplemented 20189

#endif /* VEQUERR_H */

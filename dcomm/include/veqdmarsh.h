/*
 * Marshalling by plan, as other components reach it: the per-call storage
 * nodes that a run hands its caller and their release, the marshalling of
 * the fixed records of the wire (service-context lists, reply headers,
 * IORs), the release of any value a TypeCode describes, and the octet
 * marshaler of foreign types.
 *
 * Include a usage binding of the transport classes (veqdtrans.h or
 * veqdtrans.xh) first: streams are VEQDTrans_OptimizedStreamIO objects.
 */
#ifndef VEQDMARSH_H
#define VEQDMARSH_H

#include "veqcsr.h"
#include "veqd.h"
#include "veqdrcall.h"
#include "veqtc.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What one value (key) of a call left to be released later: memory blocks
 * (VEQFree), and items released by kind, paired entry for entry with kinds
 * (0 object reference, 1 object passed by copy, 2 TypeCode, 3 and 4 static
 * and dynamic foreign values, whose following entries of kind 5 carry the
 * marshaler). A storage list is the head of a chain of nodes; a call keeps
 * two.
 */
typedef struct LLStorageNode {
    uintptr_t key;
    StorList blocks;
    StorList items;
    StorList kinds;
    struct LLStorageNode *next;
} LLStorageNode;

typedef LLStorageNode *LLStorageList;

/* Kinds of the items of a node. */
#define VEQD_ITEM_OBJECT 0
#define VEQD_ITEM_COPY 1
#define VEQD_ITEM_TYPECODE 2
#define VEQD_ITEM_STATIC_FOREIGN 3
#define VEQD_ITEM_DYNAMIC_FOREIGN 4
#define VEQD_ITEM_CONTINUED 5

/*
 * Releases every node of the chain that starts at head with what it
 * records, returning the nodes' arrays to pool (NULL: the process-wide
 * chain). The caller's head variable still names the freed first node: the
 * caller clears it. A foreign marshaler that raises into ev stops the
 * release of that node's records.
 */
void veqd_Flush_LLStorageList(LLStorageNode *head, Environment *ev, StorFreeChain *pool);

/* Unlinks and releases the first node of the chain whose key is key (every
   node for key 0); TRUE when a node was removed. */
boolean veqd_Flush_LLStorageNode(LLStorageList *head, Environment *ev, uintptr_t key, StorFreeChain *pool);

/* The fixed records of the wire: service-context lists (veqdrcall.h), reply
   headers and IORs. A reply header; reply_status is the GIOP reply status plus one (1 no
   exception, 2 user exception, 3 system exception, 4 location forward). */
typedef struct VEQDReplyHeader {
    VEQDServiceContextList service_context;
    unsigned long request_id;
    unsigned long reply_status;
} VEQDReplyHeader;

/* Each returns 0, or the code of the failed run (1, 30001 after a memory
   shortage) with the error in ev. The free functions release what the
   record holds, not the record. */
long VEQD_MarshalVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev,
                                        VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool);
long VEQD_DemarshalVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev,
                                          VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool);
long VEQD_FreeVEQDServiceContextList(VEQDServiceContextList *list, Environment *ev, StorFreeChain *pool);
long VEQD_MarshalVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
                                 StorFreeChain *pool);
long VEQD_DemarshalVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev,
                                   VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool);
long VEQD_FreeVEQDReplyHeader(VEQDReplyHeader *header, Environment *ev, StorFreeChain *pool);
/* The IOR goes out as it is (a NULL type id as the empty one); read back,
   a type id of length 0 is NULL. Demarshalling answers 30001 after a
   memory shortage, 1 after any other failure, leaving the record empty.
   The free function also frees parsed profile bodies. */
long VEQD_MarshalVEQDIOR(veqdIOR *ior, Environment *ev, VEQDTrans_OptimizedStreamIO *stream, StorFreeChain *pool);
long VEQD_DemarshalVEQDIOR(veqdIOR *ior, Environment *ev, VEQDTrans_OptimizedStreamIO *stream,
                           StorFreeChain *pool);
long VEQD_FreeVEQDIOR(veqdIOR *ior, Environment *ev, StorFreeChain *pool);

/* Frees what a value of type tc holds (objects released, TypeCodes freed),
   not the value's own storage. A TypeCode that cannot be compiled leaves
   the value alone. */
void VEQD_FreeType(Environment *ev, void *value, TypeCode tc);

/* The procedures in the class data of VEQDDataMarshaler: write or read the
   value of type tc at value on stream (a plain CosStream::StreamIO), and
   return the position just after the value, or NULL with MARSHAL in ev
   (30015: tc cannot be compiled; 30021: the value could not be moved). */
void *veqdMarshalData(VEQObject *self, Environment *ev, TypeCode tc, void *value, VEQObject *stream);
void *veqdDemarshalData(VEQObject *self, Environment *ev, TypeCode tc, void *value, VEQObject *stream);

/* The static marshaler of foreign types carried as octets: its argument is
   the octet count. Function 1 writes the value's octets, 2 reads them. */
void veqcsr_static_foreign_octet_marshaler(void *length, void *value, int32_t direction, int32_t function,
                                           void *stream, Environment *ev);

#ifdef __cplusplus
}
#endif

#endif /* VEQDMARSH_H */

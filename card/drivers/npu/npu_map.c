/* The task map: an intrusive red-black tree of 32-bit keys (smaller keys to the left), with
 * parent pointer and colour in one word. Allocation-free. */
#include "npu_helper.h"

#include "npu_log.h"

/* The colour sits in bit 0 of parent_color, so a word with that bit clear reads as red. Two rules
   hold between calls: no red node has a red parent, and each path from the root down to a NULL
   link passes the same number of black nodes. */
#define RB_RED 0ul
#define RB_BLACK 1ul

/* Masking both low bits needs nodes aligned to at least 4 bytes. A word of 0x1001 gives parent
   0x1000 and colour black. */
static npu_rb_node_t *rb_parent(const npu_rb_node_t *n) { return (npu_rb_node_t *)(n->parent_color & ~3ul); }
/* A NULL child counts as black, which lets the fixup code test uncles and nephews without checking
   for their presence first. */
static int rb_is_black(const npu_rb_node_t *n) { return !n || (n->parent_color & 1ul); }
static int rb_is_red(const npu_rb_node_t *n) { return !rb_is_black(n); }
static void rb_set_parent(npu_rb_node_t *n, npu_rb_node_t *p) { n->parent_color = (unsigned long)p | (n->parent_color & 1ul); }
/* `c` is ORed in unmasked, so it must be 0 or 1 or it would corrupt the parent pointer. */
static void rb_set_color(npu_rb_node_t *n, unsigned long c) { n->parent_color = (n->parent_color & ~1ul) | c; }

/* Puts `v` in `u`'s place under u's parent. */
static void rb_replace_child(npu_map_t *map, npu_rb_node_t *u, npu_rb_node_t *v)
{
    /* Only the parent's link and v's parent pointer change. The children of `u` and `v` stay as
       they are, and the caller has to move them. */
    npu_rb_node_t *p = rb_parent(u);

    if (!p)
        map->root = v;
    else if (p->left == u)
        p->left = v;
    else
        p->right = v;
    if (v)
        rb_set_parent(v, p);
}

static void rb_rotate_left(npu_map_t *map, npu_rb_node_t *x)
{
    /* The right child must exist. With x = 10, y = 20 and 15 as y's left child, 20 ends on top, 10
       becomes its left child and 15 becomes the right child of 10, so key order is kept. */
    npu_rb_node_t *y = x->right;

    x->right = y->left;
    if (y->left)
        rb_set_parent(y->left, x);
    /* This reads x's old parent, so it has to run before x is re-parented to `y` below. */
    rb_replace_child(map, x, y);
    y->left = x;
    rb_set_parent(x, y);
}

static void rb_rotate_right(npu_map_t *map, npu_rb_node_t *x)
{
    /* Mirror of rb_rotate_left: here the left child must exist and it moves up. */
    npu_rb_node_t *y = x->left;

    x->left = y->right;
    if (y->right)
        rb_set_parent(y->right, x);
    rb_replace_child(map, x, y);
    y->right = x;
    rb_set_parent(x, y);
}

static void rb_insert_color(npu_map_t *map, npu_rb_node_t *z)
{
    npu_rb_node_t *p, *g, *u;

    /* On each pass `z` is red and a red parent is the only rule that can be broken. The root is
       black on entry, so a red parent always has a parent of its own and `g` is not NULL. */
    while ((p = rb_parent(z)) && rb_is_red(p)) {
        g = rb_parent(p);
        if (p == g->left) {
            u = g->right;
            /* With a red uncle, recolouring keeps the black count of each path, but `g` is now red
               and may clash with its own parent, so the check resumes two levels up. */
            if (rb_is_red(u)) {
                rb_set_color(p, RB_BLACK);
                rb_set_color(u, RB_BLACK);
                rb_set_color(g, RB_RED);
                z = g;
                continue;
            }
            /* An inner grandchild is first turned into an outer one. For g = 30, p = 10, z = 20,
               this rotation puts 20 above 10, and the rotation about 30 then leaves 20 on top of
               10 and 30. */
            if (z == p->right) {
                rb_rotate_left(map, p);
                z = p;
                p = rb_parent(z);
            }
            rb_set_color(p, RB_BLACK);
            rb_set_color(g, RB_RED);
            rb_rotate_right(map, g);
        } else {
            u = g->left;
            if (rb_is_red(u)) {
                rb_set_color(p, RB_BLACK);
                rb_set_color(u, RB_BLACK);
                rb_set_color(g, RB_RED);
                z = g;
                continue;
            }
            if (z == p->left) {
                rb_rotate_right(map, p);
                z = p;
                p = rb_parent(z);
            }
            rb_set_color(p, RB_BLACK);
            rb_set_color(g, RB_RED);
            rb_rotate_left(map, g);
        }
    }
    /* The loop may have turned the root red, and a first node arrives here red without entering
       the loop. */
    rb_set_color(map->root, RB_BLACK);
}

/* Paths through `x` are one black node short. `x` may be NULL after a leaf is removed, so its
   parent is passed separately. */
static void rb_erase_color(npu_map_t *map, npu_rb_node_t *x, npu_rb_node_t *xp)
{
    npu_rb_node_t *w;

    while (x != map->root && rb_is_black(x)) {
        if (x == xp->left) {
            w = xp->right;
            /* A red sibling is rotated above `xp`, which gives `x` a black sibling and leads into
               one of the cases below. */
            if (rb_is_red(w)) {
                rb_set_color(w, RB_BLACK);
                rb_set_color(xp, RB_RED);
                rb_rotate_left(map, xp);
                w = xp->right;
            }
            /* With no red nephew to borrow, reddening the sibling shortens its side too, and the
               shortage moves up to `xp`. */
            if (rb_is_black(w->left) && rb_is_black(w->right)) {
                rb_set_color(w, RB_RED);
                x = xp;
                xp = rb_parent(x);
                continue;
            }
            /* Only the near nephew is red, so it is rotated into the sibling's place to leave a
               red node on the far side. */
            if (rb_is_black(w->right)) {
                rb_set_color(w->left, RB_BLACK);
                rb_set_color(w, RB_RED);
                rb_rotate_right(map, w);
                w = xp->right;
            }
            /* The sibling takes over xp's colour as it moves to the top, so nothing above notices,
               and x's side gains the black node it lacked. */
            rb_set_color(w, xp->parent_color & 1ul);
            rb_set_color(xp, RB_BLACK);
            if (w->right)
                rb_set_color(w->right, RB_BLACK);
            rb_rotate_left(map, xp);
        } else {
            w = xp->left;
            if (rb_is_red(w)) {
                rb_set_color(w, RB_BLACK);
                rb_set_color(xp, RB_RED);
                rb_rotate_right(map, xp);
                w = xp->left;
            }
            if (rb_is_black(w->left) && rb_is_black(w->right)) {
                rb_set_color(w, RB_RED);
                x = xp;
                xp = rb_parent(x);
                continue;
            }
            if (rb_is_black(w->left)) {
                rb_set_color(w->right, RB_BLACK);
                rb_set_color(w, RB_RED);
                rb_rotate_left(map, w);
                w = xp->left;
            }
            rb_set_color(w, xp->parent_color & 1ul);
            rb_set_color(xp, RB_BLACK);
            if (w->left)
                rb_set_color(w->left, RB_BLACK);
            rb_rotate_right(map, xp);
        }
        x = map->root;
        break;
    }
    /* A red `x` makes up for the missing black node simply by turning black. */
    if (x)
        rb_set_color(x, RB_BLACK);
}

static void rb_erase(npu_map_t *map, npu_rb_node_t *z)
{
    /* `y` is the node whose old position disappears, and `y_color` is the colour lost there. `x`
       is the child that fills the gap, with `xp` as its parent. */
    npu_rb_node_t *x, *xp, *y = z;
    unsigned long y_color = z->parent_color & 1ul;

    if (!z->left) {
        x = z->right;
        xp = rb_parent(z);
        rb_replace_child(map, z, x);
    } else if (!z->right) {
        x = z->left;
        xp = rb_parent(z);
        rb_replace_child(map, z, x);
    } else {
        /* With two children, the in-order successor takes z's place. It is the leftmost node on
           the right side, so it has no left child and at most `x` on its right. */
        y = z->right;
        while (y->left)
            y = y->left;
        y_color = y->parent_color & 1ul;
        x = y->right;
        /* When the successor is z's own right child it keeps its right subtree, and x's parent is
           `y` itself, not the node about to leave. */
        if (rb_parent(y) == z) {
            xp = y;
        } else {
            xp = rb_parent(y);
            rb_replace_child(map, y, x);
            y->right = z->right;
            rb_set_parent(y->right, y);
        }
        rb_replace_child(map, z, y);
        y->left = z->left;
        rb_set_parent(y->left, y);
        /* Taking z's colour keeps the balance at this spot, so only the successor's former place
           can be short of black. */
        rb_set_color(y, z->parent_color & 1ul);
    }
    if (y_color == RB_BLACK)
        rb_erase_color(map, x, xp);
}

static npu_map_entry_t *entry_of(npu_rb_node_t *n) { return container_of(n, npu_map_entry_t, node); }

u32 npu_map_init(npu_map_t *map, u32 kind)
{
    /* Zero is the sole kind accepted. */
    if (!map || kind != 0)
        return NPU_ERR_ILLEGAL;
    map->root = NULL;
    map->kind = 0;
    map->hooks[0] = map->hooks[1] = NULL;
    return 0;
}

u32 npu_map_insert(npu_map_t *map, const u32 *key, npu_map_entry_t *entry)
{
    npu_rb_node_t **link, *parent = NULL;

    if (!map || !key || !entry)
        return NPU_ERR_ILLEGAL;
    /* `link` points at the pointer to be filled, so an empty tree and a child slot are handled by
       the same store. */
    link = &map->root;
    while (*link) {
        u32 k = entry_of(*link)->key;

        parent = *link;
        if (*key < k) {
            link = &parent->left;
        } else if (*key > k) {
            link = &parent->right;
        } else {
            /* A duplicate is refused before `entry` is written, so the caller's entry is unchanged
               and the existing one stays. */
            NPU_ERR("repeat insert\n");
            return NPU_ERR_ILLEGAL;
        }
    }
    entry->key = *key;
    /* A ring of one: the entry points to itself in both directions. */
    entry->ring_next = entry->ring_prev = entry;
    entry->node.parent_color = (unsigned long)parent | RB_RED;
    entry->node.left = entry->node.right = NULL;
    *link = &entry->node;
    entry->in_tree = 1;
    rb_insert_color(map, &entry->node);
    return 0;
}

npu_map_entry_t *npu_map_get(npu_map_t *map, const u32 *key)
{
    npu_rb_node_t *n;

    /* No lock is taken here or in the other map calls. NULL means either a bad argument or an
       absent key. */
    if (!map || !key)
        return NULL;
    n = map->root;
    while (n) {
        u32 k = entry_of(n)->key;

        if (*key < k)
            n = n->left;
        else if (*key > k)
            n = n->right;
        else
            return entry_of(n);
    }
    NPU_DBG("there is not this element\n");
    return NULL;
}

u32 npu_map_delete(npu_map_t *map, npu_map_entry_t *entry)
{
    if (!map || !entry)
        return NPU_ERR_ILLEGAL;
    /* The flag makes a repeated delete harmless: the second call finds it clear and returns 0. The
       entry's memory is not freed. */
    if (entry->in_tree) {
        rb_erase(map, &entry->node);
        entry->in_tree = 0;
    }
    return 0;
}

u32 npu_map_destroy(npu_map_t *map)
{
    if (!map)
        return NPU_ERR_ILLEGAL;
    /* The entries are not visited, so their links and `in_tree` flags keep their old values and
       their memory stays with whoever supplied it. */
    map->root = NULL;
    map->kind = 2;
    return 0;
}

/* zv_vpp: the command list of multi-pass jobs and its replay from the interrupt. */
#include "zv_vpp_internal.h"

void vpp_cmdq_reset(vpp_cmd_list *list) {
    if (!list) return;
    list->next = 0;
    list->cnt = 0;
    list->idx = 0;
    list->num = 0;
    list->overflow = 0;
}

s32 vpp_cmdq_writel(vpp_cmd_list *list, u32 reg, u32 value) {
    if (!list || !list->cmds) return VPP_ERR_PARAM;
    if (list->next + list->cnt >= list->cap) {
        if (!list->overflow) VPP_E("cmd list full: %d entries\n", list->cap);
        list->overflow = 1;
        return VPP_ERR_PARAM;
    }
    vpp_cmd *c = &list->cmds[list->next + list->cnt];
    c->value = value;
    c->reg = reg;
    list->cnt++;
    return 0;
}

s32 vpp_writel(vpp_cmd_list *list, u32 reg, u32 value, u32 batch) {
    if (!list) return VPP_ERR_PARAM;
    if (batch) return vpp_cmdq_writel(list, reg, value);
    if (!list->write) return VPP_ERR_PARAM;
    list->write(list->ctx, reg, value);
    return 0;
}

s32 vpp_batch_write(vpp_cmd_list *list, const vpp_cmd *table, u32 n, u32 batch) {
    if (!table) return VPP_ERR_PARAM;
    for (u32 i = 0; i < n; i++) {
        s32 ret = vpp_writel(list, table[i].reg, table[i].value, batch);
        if (ret) return ret;
    }
    return 0;
}

s32 vpp_cmdq_batch_writel(vpp_cmd_list *list, const vpp_cmd *table, u32 batch) {
    VPP_D("batch_writel num: %d\n\n", 9);
    return vpp_batch_write(list, table, 9, batch);
}

s32 vpp_cmdq_batch_close(vpp_cmd_list *list, u32 tag) {
    if (!list) return VPP_ERR_PARAM;
    if (vpp_cmdq_writel(list, VPP_REG_PASS_TAG, tag) || vpp_cmdq_writel(list, VPP_REG_START, 1))
        return VPP_ERR_PARAM;
    if (list->num >= VPP_CMD_BATCHES) {
        if (!list->overflow) VPP_E("cmd batches full: %d\n", VPP_CMD_BATCHES);
        list->overflow = 1;
        return VPP_ERR_PARAM;
    }
    list->batch[list->num].count = (u16)list->cnt;
    list->batch[list->num].start = list->next;
    list->num++;
    list->next += list->cnt;
    list->cnt = 0;
    return 0;
}

s32 vpp_cpucmd_execute(vpp_cmd_list *list) {
    if (!list) return 0;
    VPP_D("cpu_cmd_idx: %d  cpu_cmd_num: %d \n", list->idx, list->num);
    if (list->idx >= list->num || !list->write) return 0;
    u32 start = list->batch[list->idx].start;
    u32 count = list->batch[list->idx].count;
    list->next = start;
    for (u32 i = 0; i < count && start + i < list->cap; i++)
        list->write(list->ctx, list->cmds[start + i].reg, list->cmds[start + i].value);
    list->idx++;
    return 1;
}

s32 vpp_cmdq_check(const vpp_cmd_list *list) { return !list || list->overflow ? VPP_ERR_PARAM : 0; }

/* A tc filter that drops a share of the packets leaving a network device, for the tests of a
 * lossy link (the test kernel has no netem): attached with "tc filter add dev DEV egress bpf
 * direct-action obj udp_loss.o sec classifier" after "tc qdisc add dev DEV clsact". Built by the
 * test with clang -target bpf; LOSS_PERCENT is given with -D. Only UDP datagrams are dropped, so
 * the RTSP exchange over TCP goes through. */
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/pkt_cls.h>

#ifndef LOSS_PERCENT
#define LOSS_PERCENT 5
#endif

static unsigned int (*get_prandom_u32)(void) = (void*)BPF_FUNC_get_prandom_u32;

__attribute__((section("classifier"), used)) int drop_some(struct __sk_buff* skb) {
    void* data = (void*)(long)skb->data;
    void* end = (void*)(long)skb->data_end;
    struct ethhdr* eth = data;
    if ((void*)(eth + 1) > end || eth->h_proto != __constant_htons(ETH_P_IP)) return TC_ACT_OK;
    struct iphdr* ip = (void*)(eth + 1);
    if ((void*)(ip + 1) > end || ip->protocol != IPPROTO_UDP) return TC_ACT_OK;
    return get_prandom_u32() % 100 < LOSS_PERCENT ? TC_ACT_SHOT : TC_ACT_OK;
}

char kLicense[] __attribute__((section("license"), used)) = "GPL";

// The decoder's estimate: the links found as vorbisfile's open finds them, each link's headers read to a shape,
// and the shapes costed.
#include "audio/decoder_estimate.h"

#include <algorithm>
#include <vector>

#include "audio/decoder_cost.h"
#include "audio/ogg_pages.h"
#include "audio/vorbis_setup.h"

namespace kelvane {
namespace {

// One link's cost, whether libvorbis reads its headers through, and whether its decode set-up never ends.
struct link_estimate {
    link_cost cost;
    bool whole = false;
    bool endless = false;
    std::uint64_t most_used_entries = 0;
};

// Costs are added in the order the headers are reached, so an early return carries the cost up to
// that point, with whole still false. A link without a usable first packet still costs its record.
link_estimate estimate_link(const link_headers& link)
{
    link_estimate estimate;
    estimate.cost.heap = link_record_heap();
    identification id;
    if (link.count == 0 || !read_identification(link.packets[0], id)) {
        return estimate;
    }
    if (link.count < 2) {
        return estimate;
    }
    estimate.cost.heap += comment_heap(link.packets[1].size());
    if (link.count < static_cast<std::size_t>(vorbis_header_packets)) {
        return estimate;
    }
    setup_shape setup;
    // The shape is costed even when read_setup refuses the header, since it holds the tables up to
    // the refusal. For whole, the setup header must read through and the link's packets must be
    // complete.
    const bool read = read_setup(link.packets[2], id, setup);
    add_setup_cost(setup, id, estimate.cost);
    estimate.whole = read && link.whole;
    estimate.endless = setup.endless;
    // Only books below books_read count here, the same ones whose sort add_setup_cost takes into
    // the stack.
    for (std::uint64_t i = 0; i < setup.books_read; ++i) {
        estimate.most_used_entries = std::max(estimate.most_used_entries, setup.books[i].used);
    }
    return estimate;
}

std::uint64_t longest_header(const link_headers& link)
{
    std::uint64_t longest = 0;
    for (const std::vector<unsigned char>& header : link.packets) {
        longest = std::max<std::uint64_t>(longest, header.size());
    }
    return longest;
}

}  // namespace

decoder_estimate estimate_decoder_memory(const unsigned char* data, std::size_t size)
{
    byte_window window(data, size);
    return estimate_decoder_memory(window);
}

decoder_estimate estimate_decoder_memory(byte_window& window)
{
    // One meter is shared by the header searches and the pass over the pages, so their work is
    // bounded together, however many links the data seems to hold.
    work_meter work(window.size());
    vorbisfile_page_search search(window, work);
    const link_headers first = fetch_headers(search);
    const link_estimate first_link = estimate_link(first);
    std::uint64_t heap = fixed_heap() + first_link.cost.heap;
    std::uint64_t stack = first_link.cost.stack;
    std::uint64_t most_used = first_link.most_used_entries;
    // A link that is refused never gets as far as its decode set-up, so endless counts only
    // together with whole.
    bool endless = first_link.endless && first_link.whole;
    bool stream_end_known = false;
    std::size_t stream_end = 0;
    std::uint64_t packet = longest_header(first);
    if (first_link.whole) {
        // The open goes on to find every link; any first page of a stream that the first link's headers did not
        // take may begin one.
        std::vector<page_packets> pages;
        std::vector<std::size_t> first_pages;
        if (find_all_pages(window, work, pages, first_pages, stream_end)) {
            stream_end_known = true;
            packet = std::max(packet, longest_packet(std::move(pages)));
            heap += serial_list_heap(first_pages.size());
            for (const std::size_t at : first_pages) {
                // The first link's own group is costed already; taking its pages again would add
                // the same link twice.
                if (std::find(first.first_pages.begin(), first.first_pages.end(), at) != first.first_pages.end()) {
                    continue;
                }
                vorbisfile_page_search link_search(window, work);
                link_search.seek(at);
                const link_headers link = fetch_headers(link_search);
                const link_estimate other = estimate_link(link);
                heap += other.cost.heap;
                // Heap adds up over the links because their set-ups are kept together. The stack
                // takes the largest, as one sort gives its stack back before the next.
                stack = std::max(stack, other.cost.stack);
                most_used = std::max(most_used, other.most_used_entries);
                endless = endless || (other.endless && other.whole);
                packet = std::max(packet, longest_header(link));
            }
        }
    }
    decoder_estimate estimate;
    // The partial sums are dropped here: the untouched estimate has the kind unreadable, even when
    // an endless link was seen before the work ran out.
    if (work.exhausted()) {
        return estimate;
    }
    if (endless) {
        estimate.kind = estimate_kind::endless;
        return estimate;
    }
    estimate.kind = estimate_kind::known;
    estimate.headers_whole = first_link.whole;
    // The stream state is costed once, for the longest packet of any link. As an example of the
    // stack, 8192 used entries take 98304 bytes for the sort, fixed_stack adds 131072, and the sum
    // of 229376 rounds up to 262144.
    estimate.heap_bytes = round_up_estimate(heap + stream_state_heap(packet));
    estimate.stack_bytes = round_up_estimate(stack + fixed_stack());
    estimate.most_used_entries = most_used;
    estimate.stream_end_known = stream_end_known;
    estimate.stream_end = stream_end;
    return estimate;
}

}  // namespace kelvane

# The toolkit's own baseline for the log area: the main window of
# main-window.tcl, then LINES coloured lines appended one by one as the
# client's message log does it (insert at the end with the colour's tag,
# scroll to the end with `yview moveto 1.0`, handle every pending event), on
# the one thread wish has.
#
#   wish8.6 log-area.tcl LOGO_BASE64_FILE [LINES [SLICE]]
#
# Output as tamblix-bench-log's: "SLICE_END MILLISECONDS" per slice, then
# "total MILLISECONDS" and "cpu MILLISECONDS" (CPU time of all threads of
# the process over the lines, from /proc/self/task/*/schedstat).
source [file join [file dirname [info script]] main-window.tcl]

set lines [expr {[llength $argv] > 1 ? [lindex $argv 1] : 10000}]
set slice [expr {[llength $argv] > 2 ? [lindex $argv 2] : 1000}]

# The same texts and colours, in the same turn, as tamblix-bench-log.
set kinds {
    {"Trying to connect via OpenVPN... (line %d)" blue}
    {"WireGuard VPN connection failed. (line %d)" red}
    {"==> Remote Subnet: 198.51.100.0/24 (line %d)" green}
    {"Server Certificate Verification Successful. (line %d)" ""}
}

proc cpu_ms {} {
    set ns 0
    foreach stat [glob -nocomplain /proc/self/task/*/schedstat] {
        if {[catch {open $stat} f]} continue
        set ns [expr {$ns + [lindex [read $f] 0]}]
        close $f
    }
    return [expr {$ns / 1e6}]
}

set t .c.form.log.text
set cpu0 [cpu_ms]
set start [clock microseconds]
set mark $start
set out {}
for {set n 1} {$n <= $lines} {incr n} {
    lassign [lindex $kinds [expr {$n % 4}]] format colour
    set line "[format $format $n]\n"
    if {$colour eq ""} {
        $t insert end $line
    } else {
        $t insert end $line $colour
    }
    $t yview moveto 1.0
    update
    if {$n % $slice == 0 || $n == $lines} {
        set now [clock microseconds]
        lappend out [format "%d %.3f" $n [expr {($now - $mark) / 1000.0}]]
        set mark $now
    }
}
lappend out [format "total %.3f" [expr {($mark - $start) / 1000.0}]]
lappend out [format "cpu %.3f" [expr {[cpu_ms] - $cpu0}]]
puts [join $out \n]
exit 0

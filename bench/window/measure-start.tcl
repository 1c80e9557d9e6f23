# Measures window start-up from outside, the same way for every program:
# from just before exec to the moment the program answers a Tk `send` that
# finds its main window mapped after running its pending idle work
# (`update idletasks`), i.e. mapped and idle. The program's peak resident
# memory up to that moment is its VmHWM in /proc. Then the program is ended
# by its process id and the next run starts once it has gone. The CPU time
# that the program has used up to the same moment (all its threads, from
# /proc/PID/task/*/schedstat, in nanoseconds) is noted too: on a loaded
# machine it varies far less than the wall time.
#
#   wish8.6 measure-start.tcl OUT RUNS NAME APPNAME CMD [NAME APPNAME CMD ...]
#
# NAME labels the program in OUT, APPNAME is its Tk application name and
# CMD its command line (a Tcl list). The programs take turns, run after run,
# so that the machine's noise falls on all of them alike. OUT gets one line
# per start: "NAME RUN MILLISECONDS VMHWM_KB PROBE_MS CPU_MS", PROBE_MS being
# one more `send` round trip to the idle program (the method's own
# resolution).
wm withdraw .

lassign $argv out runs
set programs [lrange $argv 2 end]
if {[llength $programs] == 0 || [llength $programs] % 3 != 0} {
    puts stderr "usage: measure-start.tcl OUT RUNS NAME APPNAME CMD ..."
    exit 2
}

# Answers 1 once the main window is mapped and the idle work is done.
set probe {if {[winfo ismapped .]} {update idletasks; set ::bench_probe 1} else {set ::bench_probe 0}}

proc status_field {pid field} {
    if {[catch {open /proc/$pid/status} f]} { return "" }
    set text [read $f]
    close $f
    if {[regexp -line "^${field}:\\s+(\\d+)" $text -> value]} { return $value }
    return ""
}

# CPU time of all the process's threads so far, in milliseconds.
proc cpu_ms {pid} {
    set ns 0
    foreach stat [glob -nocomplain /proc/$pid/task/*/schedstat] {
        if {[catch {open $stat} f]} continue
        set ns [expr {$ns + [lindex [read $f] 0]}]
        close $f
    }
    return [expr {$ns / 1e6}]
}

# Ended: gone, or a zombie waiting for Tcl to reap it.
proc ended {pid} {
    if {[catch {open /proc/$pid/stat} f]} { return 1 }
    set stat [read $f]
    close $f
    return [regexp {\) Z } $stat]
}

proc start_once {name appname cmd} {
    global probe
    set t0 [clock microseconds]
    set pid [exec {*}$cmd >/dev/null 2>@stderr &]
    set deadline [expr {$t0 + 60000000}]
    while 1 {
        if {![catch {send $appname $probe} mapped] && $mapped == 1} break
        if {[clock microseconds] > $deadline} {
            puts stderr "measure-start: $name did not map its window within 60 s ($mapped)"
            catch {exec kill $pid}
            exit 1
        }
        if {[ended $pid]} {
            puts stderr "measure-start: $name ended before its window was mapped"
            exit 1
        }
        after 1
    }
    set t1 [clock microseconds]
    set cpu [cpu_ms $pid]
    set hwm [status_field $pid VmHWM]
    set p0 [clock microseconds]
    send $appname $probe
    set probe_ms [expr {([clock microseconds] - $p0) / 1000.0}]
    # Ended by its process id: wish can hang in its exit when `destroy .`
    # arrives through `send`.
    catch {exec kill -TERM $pid}
    while {![ended $pid]} { after 2 }
    # Reaps it (Tcl reaps detached children on its next exec).
    catch {exec true}
    return [list [expr {($t1 - $t0) / 1000.0}] $hwm $probe_ms $cpu]
}

set f [open $out a]
for {set run 1} {$run <= $runs} {incr run} {
    foreach {name appname cmd} $programs {
        lassign [start_once $name $appname $cmd] ms hwm probe_ms cpu
        puts $f [format "%s %d %.2f %s %.3f %.2f" $name $run $ms $hwm $probe_ms $cpu]
        flush $f
    }
}
close $f
exit 0

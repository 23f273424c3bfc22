// The simulated vSphere host for tests: the vim25 SOAP API at /sdk of a small
// inventory, served over TLS with a certificate the test gives (-cert, -key),
// on the address of -l. -esx simulates a stand-alone host (the default), -vpx
// a vCenter; -vms N sets the number of VMs of each host. Prints "URL <url>",
// followed on the same line by a tab and "datastore <name> <folder>" for each
// datastore, once it listens and serves until SIGINT or SIGTERM. User "user", password
// "pass" unless -user and -password say otherwise. -readonly NAME[,NAME] adds
// local datastores mounted read-only: a VM made on one fails as a host fails it.
package main

import (
	"bytes"
	"context"
	"crypto/tls"
	"flag"
	"fmt"
	"html"
	"io"
	"net/http"
	"net/url"
	"os"
	"os/signal"
	"path/filepath"
	"regexp"
	"sort"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/simulator/esx"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// diskMaker passes every SOAP request on and then makes each disk the request
// created (an empty descriptor beside an empty extent, as the simulator
// leaves them) a disk as a host makes it: a "vmfs" descriptor and a flat
// extent of the capacity, in the datastore's folder.
type diskMaker struct {
	next   http.Handler
	stores map[string]string // datastore name -> its folder
}

var (
	diskRe     = regexp.MustCompile(`(?s)<(?:\w+:)?device[^>]*VirtualDisk"[^>]*>(.*?)</(?:\w+:)?device>`)
	capacityRe = regexp.MustCompile(`<(?:\w+:)?capacityInKB>(\d+)<`)
	fileNameRe = regexp.MustCompile(`<(?:\w+:)?fileName>([^<]*)<`)
	pathRe     = regexp.MustCompile(`^\[([^\]]+)\] ?(.*)$`)
)

// soapBody reads the body of a SOAP request to /sdk and puts it back for the
// next handler; nil for any other request.
func soapBody(r *http.Request) []byte {
	if r.Method != http.MethodPost || !strings.HasPrefix(r.URL.Path, "/sdk") {
		return nil
	}
	body, _ := io.ReadAll(io.LimitReader(r.Body, 64<<20))
	r.Body = io.NopCloser(bytes.NewReader(body))
	return body
}

func (d *diskMaker) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	body := soapBody(r)
	d.next.ServeHTTP(w, r)
	for _, m := range diskRe.FindAllSubmatch(body, -1) {
		c := capacityRe.FindSubmatch(m[1])
		f := fileNameRe.FindSubmatch(m[1])
		if c == nil || f == nil {
			continue
		}
		kb, _ := strconv.ParseInt(string(c[1]), 10, 64)
		p := pathRe.FindStringSubmatch(html.UnescapeString(string(f[1])))
		if kb <= 0 || p == nil || d.stores[p[1]] == "" || strings.Contains(p[2], "..") {
			continue
		}
		desc := filepath.Join(d.stores[p[1]], p[2])
		flat := strings.TrimSuffix(desc, ".vmdk") + "-flat.vmdk"
		if st, err := os.Stat(desc); err != nil || st.Size() != 0 {
			continue // not a disk this request created
		}
		text := "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=fffffffe\nparentCID=ffffffff\n" +
			"createType=\"vmfs\"\n\n# Extent description\nRW " + strconv.FormatInt(kb*2, 10) +
			" VMFS \"" + filepath.Base(flat) + "\"\n\n# The Disk Data Base\n#DDB\n\n" +
			"ddb.adapterType = \"lsilogic\"\nddb.virtualHWVersion = \"13\"\n"
		_ = os.WriteFile(desc, []byte(text), 0644)
		_ = os.Truncate(flat, kb*1024)
	}
}

// readOnly answers a CreateVM_Task whose VM file lies on a datastore mounted
// read-only as a host does: with a task that fails on the file it cannot
// create, its fault's message naming it. Every other request goes on.
type readOnly struct {
	next   http.Handler
	stores map[string]bool // names of the read-only datastores
}

var (
	createVMRe = regexp.MustCompile(`<(?:\w+:)?CreateVM_Task[ >]`)
	vmPathRe   = regexp.MustCompile(`<(?:\w+:)?vmPathName>([^<]*)<`)
	thisRe     = regexp.MustCompile(`<(?:\w+:)?_this[^>]*>([^<]*)<`)
	vmNameRe   = regexp.MustCompile(`(?s)<(?:\w+:)?config\b[^>]*>.*?<(?:\w+:)?name>([^<]*)<`)
)

func (o *readOnly) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	body := soapBody(r)
	path, folder := vmPathRe.FindSubmatch(body), thisRe.FindSubmatch(body)
	var p []string
	if path != nil {
		p = pathRe.FindStringSubmatch(html.UnescapeString(string(path[1])))
	}
	if !createVMRe.Match(body) || folder == nil || p == nil || !o.stores[p[1]] {
		o.next.ServeHTTP(w, r)
		return
	}
	file := html.UnescapeString(string(path[1]))
	// A path of the datastore alone: the host makes "<name>/<name>.vmx" there.
	if name := vmNameRe.FindSubmatch(body); strings.TrimSpace(p[2]) == "" && name != nil {
		vm := html.UnescapeString(string(name[1]))
		file = "[" + p[1] + "] " + vm + "/" + vm + ".vmx"
	}
	ref := types.ManagedObjectReference{Type: "Folder", Value: string(folder[1])}
	task := simulator.CreateTask(ref, "createVm", nil)
	now := time.Now()
	simulator.Map.Update(task, []types.PropertyChange{
		{Name: "info.startTime", Val: now},
		{Name: "info.completeTime", Val: now},
		{Name: "info.state", Val: types.TaskInfoStateError},
		{Name: "info.error", Val: types.LocalizedMethodFault{
			Fault:            &types.CannotCreateFile{FileFault: types.FileFault{File: file}},
			LocalizedMessage: "Cannot create file " + file + ": the datastore " + p[1] + " is mounted read-only",
		}},
	})
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprint(w, `<?xml version="1.0" encoding="UTF-8"?>`+
		`<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" `+
		`xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">`+
		`<soapenv:Body><CreateVM_TaskResponse xmlns="urn:vim25"><returnval type="Task">`+task.Self.Value+
		`</returnval></CreateVM_TaskResponse></soapenv:Body></soapenv:Envelope>`)
}

// addReadOnly adds a local datastore of each name, in a folder of its own,
// mounted read-only on every host; their folders.
func addReadOnly(names []string) ([]string, error) {
	var dirs []string
	ctx := &simulator.Context{Context: context.Background(), Map: simulator.Map}
	for _, name := range names {
		dir, err := os.MkdirTemp("", "govcsim-readonly-"+name+"-")
		if err != nil {
			return dirs, err
		}
		dirs = append(dirs, dir)
		for _, e := range simulator.Map.All("HostSystem") {
			host, ok := e.(*simulator.HostSystem)
			if !ok || host.ConfigManager.DatastoreSystem == nil {
				continue
			}
			dss, ok := simulator.Map.Get(*host.ConfigManager.DatastoreSystem).(*simulator.HostDatastoreSystem)
			if !ok {
				continue
			}
			res := dss.CreateLocalDatastore(ctx, &types.CreateLocalDatastore{This: dss.Self, Name: name, Path: dir})
			if f := res.Fault(); f != nil {
				return dirs, fmt.Errorf("datastore %s: %s", name, f.String)
			}
			ref := res.(*methods.CreateLocalDatastoreBody).Res.Returnval
			if ds, ok := simulator.Map.Get(ref).(*simulator.Datastore); ok {
				for i := range ds.Host {
					ds.Host[i].MountInfo.AccessMode = string(types.HostMountModeReadOnly)
				}
			}
		}
	}
	return dirs, nil
}

// collectorFan hands the changes of the inventory to the property collector
// of every session that has waited for updates. The engine keeps one
// receiver of changes per reference, and every session's collector has the
// reference of the one collector of the service: the session that waited
// last took the changes from all others, so that a client's wait for its task
// went on for ever once another client had waited on the same host.
type collectorFan struct {
	self types.ManagedObjectReference
	mu   sync.Mutex
	pcs  []*simulator.PropertyCollector
}

func (f *collectorFan) Reference() types.ManagedObjectReference { return f.self }

func (f *collectorFan) each(do func(*simulator.PropertyCollector)) {
	f.mu.Lock()
	pcs := append([]*simulator.PropertyCollector(nil), f.pcs...)
	f.mu.Unlock()
	for _, pc := range pcs {
		do(pc)
	}
}

func (f *collectorFan) PutObject(o mo.Reference) {
	f.each(func(pc *simulator.PropertyCollector) { pc.PutObject(o) })
}

func (f *collectorFan) UpdateObject(o mo.Reference, changes []types.PropertyChange) {
	f.each(func(pc *simulator.PropertyCollector) { pc.UpdateObject(o, changes) })
}

func (f *collectorFan) RemoveObject(ref types.ManagedObjectReference) {
	f.each(func(pc *simulator.PropertyCollector) { pc.RemoveObject(ref) })
}

// listen adds a session's collector and takes the changes back for all of them.
func (f *collectorFan) listen(pc *simulator.PropertyCollector) {
	f.mu.Lock()
	known := false
	for _, p := range f.pcs {
		known = known || p == pc
	}
	if !known {
		f.pcs = append(f.pcs, pc)
	}
	f.mu.Unlock()
	simulator.Map.AddHandler(f)
}

var fan *collectorFan

// sessionCollector is the service's property collector, of which each session
// gets its own copy: its waits are served through the fan.
type sessionCollector struct {
	simulator.PropertyCollector
}

func (c *sessionCollector) WaitForUpdatesEx(ctx *simulator.Context, r *types.WaitForUpdatesEx) soap.HasFault {
	fan.listen(&c.PropertyCollector)
	defer fan.listen(&c.PropertyCollector) // a first wait makes its collector the receiver
	return c.PropertyCollector.WaitForUpdatesEx(ctx, r)
}

func (c *sessionCollector) WaitForUpdates(ctx *simulator.Context, r *types.WaitForUpdates) soap.HasFault {
	fan.listen(&c.PropertyCollector)
	defer fan.listen(&c.PropertyCollector)
	return c.PropertyCollector.WaitForUpdates(ctx, r)
}

// fanCollectors puts a sessionCollector in place of the service's collector.
func fanCollectors() {
	si := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance)
	ref := si.Content.PropertyCollector
	fan = &collectorFan{self: ref}
	c := &sessionCollector{}
	c.Self = ref
	simulator.Map.Put(c)
}

// slowTask answers GET /slowtask?queued=MS&running=MS with the id of a new
// task on the root folder that stays queued for the first time, then runs for
// the second, then succeeds: a task as a busy host reports it.
func slowTask(w http.ResponseWriter, r *http.Request) {
	queued, _ := strconv.Atoi(r.URL.Query().Get("queued"))
	running, _ := strconv.Atoi(r.URL.Query().Get("running"))
	root := types.ManagedObjectReference{Type: "Folder", Value: "ha-folder-root"}
	task := simulator.CreateTask(root, "slowTask", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		time.Sleep(time.Duration(running) * time.Millisecond)
		return nil, nil
	})
	go func() {
		time.Sleep(time.Duration(queued) * time.Millisecond)
		task.Run()
	}()
	fmt.Fprint(w, task.Self.Value)
}

// guest is one guest OS descriptor a host offers for new VMs, with every
// field a client may require.
func guest(id, family, fullName string) types.GuestOsDescriptor {
	g := types.GuestOsDescriptor{
		Id: id, Family: family, FullName: fullName,
		SupportedMaxCPUs: 128, SupportedMinMemMB: 32, SupportedMaxMemMB: 6128640, RecommendedMemMB: 2048,
		RecommendedColorDepth:       32,
		SupportedDiskControllerList: []string{"VirtualLsiLogicSASController", "ParaVirtualSCSIController"},
		RecommendedSCSIController:   "VirtualLsiLogicSASController",
		RecommendedDiskController:   "VirtualLsiLogicSASController",
		SupportedNumDisks:           4, RecommendedDiskSizeMB: 40960,
		RecommendedCdromController: "VirtualAHCIController",
		SupportedEthernetCard:      []string{"VirtualVmxnet3", "VirtualE1000e"},
		RecommendedEthernetCard:    "VirtualVmxnet3",
		SupportedFirmware:          []string{"bios", "efi"},
		RecommendedFirmware:        "efi",
	}
	// The yes/no capabilities a client requires: all no but creation.
	no, yes := new(bool), new(bool)
	*yes = true
	g.SmcRequired, g.SupportsVMI, g.SupportsMemoryHotAdd, g.SupportsCpuHotAdd, g.SupportsCpuHotRemove = no, no, no, no, no
	g.Supports3D, g.Recommended3D, g.SmcRecommended, g.Ich7mRecommended, g.UsbRecommended = no, no, no, no, no
	g.SupportedForCreate, g.SupportsPvscsiControllerForBoot, g.DiskUuidEnabled, g.SupportsHotPlugPCI = yes, no, no, no
	g.NumSupportedPhysicalSockets, g.NumSupportedCoresPerSocket, g.NumSupportedFloppyDevices = 128, 128, 2
	g.SupportLevel = "supported"
	g.VRAMSizeInKB = &types.IntOption{Min: 1024, Max: 262144, DefaultValue: 4096}
	return g
}

// guests are the guest systems the simulated host offers.
var guests = []types.GuestOsDescriptor{
	guest("windows9_64Guest", "windowsGuest", "Microsoft Windows 10 (64-bit)"),
	guest("windows2019srv_64Guest", "windowsGuest", "Microsoft Windows Server 2019 (64-bit)"),
	guest("windows7_64Guest", "windowsGuest", "Microsoft Windows 7 (64-bit)"),
	guest("debian11_64Guest", "linuxGuest", "Debian GNU/Linux 11 (64-bit)"),
	guest("ubuntu64Guest", "linuxGuest", "Ubuntu Linux (64-bit)"),
	guest("rhel8_64Guest", "linuxGuest", "Red Hat Enterprise Linux 8 (64-bit)"),
	guest("darwin19_64Guest", "darwinGuestFamily", "Apple macOS 10.15 (64-bit)"),
}

// guestBrowser answers QueryConfigOption with the guest OS descriptors, as a
// host does (the simulator's own answer lists none).
type guestBrowser struct {
	*simulator.EnvironmentBrowser
}

func (b *guestBrowser) QueryConfigOption(req *types.QueryConfigOption) soap.HasFault {
	body := new(methods.QueryConfigOptionBody)
	body.Res = &types.QueryConfigOptionResponse{Returnval: &types.VirtualMachineConfigOption{
		Version:           esx.HardwareVersion,
		DefaultDevice:     esx.VirtualDevice,
		GuestOSDescriptor: guests,
	}}
	return body
}

// offerGuests puts a guestBrowser in place of the environment browser of
// every compute resource and cluster.
func offerGuests() {
	for _, kind := range []string{"ComputeResource", "ClusterComputeResource"} {
		for _, e := range simulator.Map.All(kind) {
			var ref *types.ManagedObjectReference
			switch cr := e.(type) {
			case *mo.ComputeResource:
				ref = cr.EnvironmentBrowser
			case *simulator.ClusterComputeResource:
				ref = cr.EnvironmentBrowser
			}
			if ref == nil {
				continue
			}
			if b, ok := simulator.Map.Get(*ref).(*simulator.EnvironmentBrowser); ok {
				simulator.Map.Put(&guestBrowser{b})
			}
		}
	}
}

func main() {
	listen := flag.String("l", "127.0.0.1:0", "listen address")
	certFile := flag.String("cert", "", "PEM server certificate (https when given)")
	keyFile := flag.String("key", "", "PEM key of the certificate")
	vpx := flag.Bool("vpx", false, "simulate a vCenter instead of a stand-alone host")
	vms := flag.Int("vms", -1, "VMs per host (the model's default when negative)")
	user := flag.String("user", "user", "account name")
	password := flag.String("password", "pass", "account password")
	readOnlyNames := flag.String("readonly", "", "names of datastores to add, mounted read-only (comma-separated)")
	flag.Parse()
	model := simulator.ESX()
	if *vpx {
		model = simulator.VPX()
	}
	if *vms >= 0 {
		model.Machine = *vms
	}
	if err := model.Create(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if *certFile != "" {
		cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		model.Service.TLS = &tls.Config{Certificates: []tls.Certificate{cert}}
	}
	offerGuests()
	fanCollectors()
	readOnlyStores := map[string]bool{}
	var readOnlyList []string
	if *readOnlyNames != "" {
		readOnlyList = strings.Split(*readOnlyNames, ",")
	}
	dirs, failed := addReadOnly(readOnlyList)
	defer func() {
		for _, dir := range dirs {
			_ = os.RemoveAll(dir)
		}
	}()
	if failed != nil {
		fmt.Fprintln(os.Stderr, failed)
		for _, dir := range dirs {
			_ = os.RemoveAll(dir)
		}
		os.Exit(1)
	}
	for _, name := range readOnlyList {
		readOnlyStores[name] = true
	}
	model.Service.HandleFunc("/slowtask", slowTask)
	model.Service.Listen = &url.URL{Host: *listen, User: url.UserPassword(*user, *password)}
	s := model.Service.NewServer()
	stores := map[string]string{}
	for _, ref := range simulator.Map.All("Datastore") {
		if ds, ok := ref.(*simulator.Datastore); ok {
			stores[ds.Name] = ds.Info.GetDatastoreInfo().Url
		}
	}
	// Before the first request, which comes only after the address is printed.
	s.Config.Handler = &readOnly{next: &diskMaker{next: s.Config.Handler, stores: stores}, stores: readOnlyStores}
	u := *s.URL
	u.User = nil
	// The address, then each datastore's folder (by name), on one line.
	line := "URL " + u.String()
	names := make([]string, 0, len(stores))
	for name := range stores {
		names = append(names, name)
	}
	sort.Strings(names)
	for _, name := range names {
		line += "\tdatastore " + name + " " + stores[name]
	}
	fmt.Println(line)
	os.Stdout.Sync()
	c := make(chan os.Signal, 1)
	signal.Notify(c, os.Interrupt, syscall.SIGTERM)
	<-c
	s.Close()
	model.Remove()
}
